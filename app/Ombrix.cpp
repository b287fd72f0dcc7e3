// The application object: runs the main dialog and ends the program.
#include "app/Ombrix.h"

#include "app/OmbrixDlg.h"

BEGIN_MESSAGE_MAP(COmbrixApp, CWinApp)
    ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

COmbrixApp::COmbrixApp() {
    // Restart support only: neither recovery nor autosave.
    m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART;
}

COmbrixApp::~COmbrixApp() = default;

COmbrixApp theApp;

BOOL COmbrixApp::InitInstance() {
    INITCOMMONCONTROLSEX InitCtrls;
    InitCtrls.dwSize = sizeof(InitCtrls);
    InitCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&InitCtrls);

    CWinApp::InitInstance();

    AfxEnableControlContainer();

    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    COmbrixDlg dlg;
    m_pMainWnd = &dlg;
    INT_PTR nResponse = dlg.DoModal();
    if (nResponse == -1) {
        TRACE(traceAppMsg, 0, L"Warning: dialog creation failed, so application is terminating unexpectedly.\n");
    }

    m_pMainWnd = nullptr;
    // The dialog is gone when this returns, and no message loop is wanted.
    return FALSE;
}
