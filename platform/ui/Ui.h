// The MFC-shaped window layer the dialogs are written against: the one interface of every system's side.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

// ---------------------------------------------------------------------------
// Names and values of the Windows platform as the dialogs use them: the
// system's own on Windows, declared by the wx side everywhere else.

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#else
#include "platform/ui/wx/SystemNames.h"
#endif

#ifndef _T
#define _T(x) L##x
#endif
#define afx_msg

inline constexpr UINT ID_HELP = 0xE146;
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
};

// Diagnostics: assertions only in debug builds, the trace on standard error.
#ifdef NDEBUG
#define ASSERT(f) ((void)sizeof(!(f)))
#else
#define ASSERT(f) ((f) ? (void)0 : AfxAssertFailed(#f, __FILE__, __LINE__))
#endif
void AfxAssertFailed(const char* expr, const char* file, int line);

struct TraceCategory {
    const char* name;
};
inline constexpr TraceCategory traceAppMsg{"AppMsg"};
void AfxTrace(const TraceCategory& category, UINT level, const wchar_t* format, ...);
void AfxTrace(const wchar_t* format, ...);
#define TRACE(...) AfxTrace(__VA_ARGS__)

// ---------------------------------------------------------------------------
// Strings. Every text of the program is one; the characters are the
// platform's wide characters.

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : m_str(text ? text : L"") {}
    explicit CString(std::wstring text) : m_str(std::move(text)) {}
    // Text that is not UTF-8 gives the empty string.
    static CString FromUtf8(const std::string& text);

    bool IsEmpty() const { return m_str.empty(); }
    int GetLength() const { return static_cast<int>(m_str.length()); }
    void Empty() { m_str.clear(); }
    BOOL LoadString(UINT nID);  // from the string table; FALSE when there is no such entry
    void Format(const wchar_t* format, ...);

    CString& operator=(const wchar_t* text) { m_str = text ? text : L""; return *this; }
    CString& operator+=(const CString& other) { m_str += other.m_str; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }

    operator LPCTSTR() const { return m_str.c_str(); }
    // Characters that are no Unicode scalar value give the empty string.
    std::string ToUtf8() const;
    const std::wstring& ToWide() const { return m_str; }

private:
    std::wstring m_str;
};

// ---------------------------------------------------------------------------
// Message maps: per class a table of the messages it handles, searched from
// the class outwards to its bases when a message comes. A map's entries are
// built on first use inside a function, which is where the owning class gets
// its short name for the entries that do not spell it.

class CCmdTarget;

template <class F>
struct OmbrixMemberOf;
template <class C, class R, class... A>
struct OmbrixMemberOf<R (C::*)(A...)> {
    using type = C;
};

// Calls the member named by the entry with the message's parameters.
using OmbrixHandler = LRESULT (*)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);

struct OmbrixMessageEntry {
    UINT message;
    UINT code;  // WM_COMMAND: the notification code; otherwise 0
    UINT id;    // WM_COMMAND: the control's or command's id; otherwise 0
    OmbrixHandler handler;  // null ends the table
};

struct OmbrixMessageMap {
    const OmbrixMessageMap* base;  // the base class's map, or null
    const OmbrixMessageEntry* entries;
};

template <auto F>
struct OmbrixCall {
    using Class = typename OmbrixMemberOf<decltype(F)>::type;
    static Class* Of(CCmdTarget* target) { return static_cast<Class*>(target); }
    static LRESULT Command(CCmdTarget* target, WPARAM, LPARAM) {
        (Of(target)->*F)();
        return 0;
    }
    static LRESULT SysCommand(CCmdTarget* target, WPARAM wParam, LPARAM lParam) {
        (Of(target)->*F)(static_cast<UINT>(wParam), lParam);
        return 0;
    }
    static LRESULT EndSession(CCmdTarget* target, WPARAM wParam, LPARAM) {
        (Of(target)->*F)(static_cast<BOOL>(wParam));
        return 0;
    }
    static LRESULT QueryDragIcon(CCmdTarget* target, WPARAM, LPARAM) {
        return reinterpret_cast<LRESULT>((Of(target)->*F)());
    }
};

#define DECLARE_MESSAGE_MAP()                                     \
protected:                                                        \
    static const OmbrixMessageMap* OmbrixThisMessageMap();        \
    const OmbrixMessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                          \
    const OmbrixMessageMap* theClass::GetMessageMap() const { return theClass::OmbrixThisMessageMap(); } \
    const OmbrixMessageMap* theClass::OmbrixThisMessageMap() {                                          \
        using ThisClass [[maybe_unused]] = theClass;                                                    \
        using TheBaseClass = baseClass;                                                                 \
        static const OmbrixMessageEntry entries[] = {
#define END_MESSAGE_MAP()                                                                   \
            {0, 0, 0, nullptr}};                                                            \
        static const OmbrixMessageMap map{TheBaseClass::OmbrixThisMessageMap(), entries};   \
        return &map;                                                                        \
    }

#define ON_BN_CLICKED(id, memberFxn) {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), &OmbrixCall<memberFxn>::Command},
#define ON_COMMAND(id, memberFxn) {WM_COMMAND, 0, static_cast<UINT>(id), &OmbrixCall<memberFxn>::Command},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, &OmbrixCall<&ThisClass::OnPaint>::Command},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, &OmbrixCall<&ThisClass::OnSysCommand>::SysCommand},
#define ON_WM_QUERYDRAGICON() {WM_QUERYDRAGICON, 0, 0, &OmbrixCall<&ThisClass::OnQueryDragIcon>::QueryDragIcon},
// The session ends (bEnding) or goes on after all; only Windows sends it.
#define ON_WM_ENDSESSION() {WM_ENDSESSION, 0, 0, &OmbrixCall<&ThisClass::OnEndSession>::EndSession},

// ---------------------------------------------------------------------------
// Menus: the system menu is the system's own where it has one (m_hMenu), and
// elsewhere a list of entries the dialog turns into a pop-up.

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        CString text;
    };
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    // By command only: MF_ENABLED, or MF_GRAYED (and MF_DISABLED) for an
    // entry shown but not to be chosen. The entry's previous state, or
    // (UINT)-1 when no entry has the id.
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
    // The list of entries, for a menu that is no menu of the system's.
    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    const std::vector<Item>& Items() const { return m_items; }
    void RemoveAll() { m_items.clear(); }

    // The system's menu the calls act on, where there is one; null otherwise.
    HMENU m_hMenu = nullptr;

private:
    // The calls on the list of entries, every system's part (Menu.cpp).
    BOOL AppendListed(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem);
    UINT EnableListed(UINT nIDEnableItem, UINT nEnable);

    std::vector<Item> m_items;
};

// ---------------------------------------------------------------------------
// Device contexts and images.

class CDC {
public:
    CDC() = default;
    explicit CDC(HDC hDC) : m_hDC(hDC) {}
    virtual ~CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);

    HDC m_hDC = nullptr;
};

class CWnd;

// Painting inside a paint handler.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A 24-bit picture the program paints and copies onto a window.
class CImage {
public:
    CImage();
    ~CImage();
    CImage(const CImage&) = delete;
    CImage& operator=(const CImage&) = delete;

    BOOL Create(int nWidth, int nHeight, int nBPP, DWORD dwFlags = 0);
    void Destroy();
    bool IsNull() const;
    int GetWidth() const;
    int GetHeight() const;
    void SetPixel(int x, int y, COLORREF color);
    COLORREF GetPixel(int x, int y) const;
    // The pixels in place, as a DIB section keeps them: row y starts
    // y * GetPitch() bytes from GetBits(), three bytes a pixel (blue, green,
    // red). Null and 0 before Create.
    void* GetBits();
    int GetPitch() const;
    // The whole image onto the rectangle; SRCCOPY is the only operation. Each
    // source pixel becomes an exact block, never a filtered blend.
    BOOL StretchBlt(HDC hDestDC, int xDest, int yDest, int nDestWidth, int nDestHeight,
                    DWORD dwROP = SRCCOPY) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

HINSTANCE AfxGetInstanceHandle();

// ---------------------------------------------------------------------------
// Windows and controls.

// Everything with a message map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the handler the maps name for the message, the most derived
    // class's first; FALSE when none names one. A command's wParam holds its
    // id in the low and its notification code in the high 16 bits.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

protected:
    static const OmbrixMessageMap* OmbrixThisMessageMap();
    virtual const OmbrixMessageMap* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override = default;

    HWND GetSafeHwnd() const { return m_hWnd; }
    void SetWindowText(const CString& text);
    void GetWindowText(CString& text) const;
    int GetDlgCtrlID() const;
    void Invalidate(BOOL bErase = TRUE);
    void GetClientRect(LPRECT lpRect) const;
    BOOL IsIconic() const;
    // A context that draws on the parent's surface from this window's top-left
    // corner, unclipped; what is drawn is kept until something drawn over it.
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual CMenu* GetSystemMenu(BOOL bRevert);

    // Ties the wrapper to an existing control of a dialog (DDX_Control).
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    void UnsubclassWindow() { m_hWnd = nullptr; }

    HWND m_hWnd = nullptr;

protected:
    // The default handling of the system commands: close, move, size.
    void OnSysCommand(UINT nID, LPARAM lParam);
    // The default painting: what was drawn beyond the controls is painted again.
    void OnPaint();
};

class CEdit : public CWnd {};

class CStatic : public CWnd {
public:
    // Shows the bitmap at its own size and hands back the one shown before,
    // which the caller now owns. The control releases the one it shows when
    // it goes away.
    HBITMAP SetBitmap(HBITMAP hBitmap);
    HBITMAP GetBitmap() const;
};

class CComboBox : public CWnd {
public:
    // Inserting at a position never sorts, whatever the box's style.
    int InsertString(int nIndex, LPCTSTR lpszString);
    int AddString(LPCTSTR lpszString);
    // The first entry after nStartAfter (wrapping; -1: from the top) that
    // begins with the text, letter case ignored; CB_ERR when none does.
    int FindString(int nStartAfter, LPCTSTR lpszString) const;
    int SelectString(int nStartAfter, LPCTSTR lpszString);
    int GetCount() const;
    int GetCurSel() const;
    void GetLBText(int nIndex, CString& text) const;
};

// ---------------------------------------------------------------------------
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

// ---------------------------------------------------------------------------
// The application object.

class CWinApp : public CCmdTarget {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    HICON LoadIcon(UINT nIDResource) const;
    void SetRegistryKey(LPCTSTR lpszRegistryKey);

    CWnd* m_pMainWnd = nullptr;
    CString m_strRegistryKey;                 // kept as a value; nothing is stored under it here
    DWORD m_dwRestartManagerSupportFlags = 0; // Windows: InitInstance registers for restart; elsewhere a value
    CString m_strAppName;                     // the executable's name without its extension

    afx_msg void OnHelp();

protected:

    DECLARE_MESSAGE_MAP()

private:
    struct Icons;
    std::unique_ptr<Icons> m_icons;
};

CWinApp* AfxGetApp();

// Lets dialogs host ActiveX controls.
void AfxEnableControlContainer();

// ---------------------------------------------------------------------------
// Message boxes and the message loop.

// Caption: the executable's name without its extension. MB_OK (IDOK) or
// MB_YESNO (IDYES or IDNO; MB_DEFBUTTON2 makes No the default). A modal
// window like every other, so tests can answer it.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// The message loop is the system's own: PeekMessageW, TranslateMessage and
// DispatchMessageW. What a dispatch hands out skips the dialog's keyboard
// rules.
