// The window layer's dialogs, their data exchange, the file chooser and message boxes.
#pragma once

#include <vector>

#include "platform/ui/Menu.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

// Dialogs.

class CDialog;

class CDataExchange {
public:
    CDataExchange(CDialog* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
};

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value);
void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

class DialogWindow;

class CDialog : public CWnd {
public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Builds the window from its template, centres it (on the screen, or over
    // the window that owns it) and runs it; IDOK, IDCANCEL, or -1 when the
    // window could not be made.
    virtual INT_PTR DoModal();
    virtual BOOL OnInitDialog();
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void EndDialog(int nResult);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    CMenu* GetSystemMenu(BOOL bRevert) override;
    HWND GetDlgItem(int nID) const;

protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    virtual void OnOK();
    virtual void OnCancel();

    DECLARE_MESSAGE_MAP()

private:
    friend class DialogWindow;
    friend void DDX_Control(CDataExchange*, int, CWnd&);

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;
    CMenu m_sysMenu;
    std::vector<CWnd*> m_bound;   // wrappers tied by DDX_Control, released when the window goes
    HICON m_hIconBig = nullptr;
    HICON m_hIconSmall = nullptr;
};

// The toolkit's own file chooser. Saving only here: bOpenFileDialog must be
// FALSE. The filter is "Text|pattern|...||"; the default extension goes on
// a chosen name that has none. With OFN_OVERWRITEPROMPT an existing file is
// taken only once the user agrees. A modal window like every other, so tests
// can answer it.
class CFileDialog {
public:
    explicit CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                         DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR lpszFilter = nullptr,
                         CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog();
    CFileDialog(const CFileDialog&) = delete;
    CFileDialog& operator=(const CFileDialog&) = delete;

    // IDOK with a name chosen, IDCANCEL otherwise.
    virtual INT_PTR DoModal();
    CString GetPathName() const { return m_strPathName; }

private:
    BOOL m_bOpenFileDialog;
    CString m_strDefExt;
    CString m_strFileName;
    DWORD m_dwFlags;
    CString m_strFilter;
    CWnd* m_pParentWnd;
    CString m_strPathName;
};


// Message boxes and the message loop.

// Caption: the executable's name without its extension. MB_OK (IDOK) or
// MB_YESNO (IDYES or IDNO; MB_DEFBUTTON2 makes No the default). A modal
// window like every other, so tests can answer it.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// The message loop is the system's own: PeekMessageW, TranslateMessage and
// DispatchMessageW. What a dispatch hands out skips the dialog's keyboard
// rules.
