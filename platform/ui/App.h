// The window layer's application object.
#pragma once

#include <memory>

#include "platform/ui/MessageMap.h"
#include "platform/ui/Strings.h"
#include "platform/ui/Window.h"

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
    // The icons it loaded, kept by each system in its own form.
    struct Icons;
    static Icons* NewIcons();
    static void FreeIcons(Icons* icons);
    std::unique_ptr<Icons, void (*)(Icons*)> m_icons;
};

CWinApp* AfxGetApp();

// Lets dialogs host ActiveX controls.
void AfxEnableControlContainer();
