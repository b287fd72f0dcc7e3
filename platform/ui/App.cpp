// What every system's application object shares: its name, the one instance, the calls that do nothing anywhere.
#include "platform/ui/App.h"

#include "platform/ui/Shared.h"

namespace {

CWinApp* g_app = nullptr;

}  // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_icons(NewIcons(), &FreeIcons) {
    m_strAppName = lpszAppName ? CString(lpszAppName) : ExecutableName();
    g_app = this;
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

CString ApplicationName() { return g_app ? g_app->m_strAppName : ExecutableName(); }

void CWinApp::SetRegistryKey(LPCTSTR lpszRegistryKey) { m_strRegistryKey = CString(lpszRegistryKey); }

// There is no help file to open.
void CWinApp::OnHelp() {}

// The templates hold no ActiveX controls: there is nothing to host.
void AfxEnableControlContainer() {}
