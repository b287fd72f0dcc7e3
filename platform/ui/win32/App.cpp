// The application object, its icons and message boxes, over USER32.
#include <map>

#include "platform/ui/Shared.h"
#include "platform/ui/win32/Win32Internal.h"

namespace {

// The small image of each icon the application loaded.
std::map<HICON, HICON> g_smallIcons;

}  // namespace

CString ExecutableName() {
    std::wstring path(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0 || n >= path.size()) return CString(L"Ombrix");
    path.resize(n);
    const std::size_t slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of(L'.');
    if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    return CString(std::move(name));
}

// The icons the application loaded, by resource.
struct CWinApp::Icons {
    std::map<UINT, HICON> big;
};

CWinApp::Icons* CWinApp::NewIcons() { return new Icons; }
void CWinApp::FreeIcons(Icons* icons) { delete icons; }

// A program asking for restart support is registered with the system, as the
// framework's own start-up does: restart flags 0 and no command line, since
// the program reads none and a restarted one starts like a new one.
BOOL CWinApp::InitInstance() {
    if (m_dwRestartManagerSupportFlags & AFX_RESTART_MANAGER_SUPPORT_RESTART) ::RegisterApplicationRestart(nullptr, 0);
    return TRUE;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    if (auto it = m_icons->big.find(nIDResource); it != m_icons->big.end()) return it->second;
    HINSTANCE instance = AfxGetInstanceHandle();
    HICON big = ::LoadIconW(instance, MAKEINTRESOURCEW(nIDResource));
    if (big == nullptr) return nullptr;
    // Shared images: the system keeps them for as long as the program runs.
    auto small = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(nIDResource), IMAGE_ICON,
                                                 ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON),
                                                 LR_SHARED));
    m_icons->big.emplace(nIDResource, big);
    g_smallIcons.emplace(big, small ? small : big);
    return big;
}

HICON SmallIconOf(HICON icon) {
    const auto it = g_smallIcons.find(icon);
    return it == g_smallIcons.end() ? icon : it->second;
}

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT /*nIDHelp*/) {
    const CString caption = ApplicationName();
    // A box that names no icon shows the exclamation mark.
    if ((nType & MB_ICONMASK) == 0) nType |= MB_ICONEXCLAMATION;
    return ::MessageBoxW(ActiveModalHandle(), lpszText ? lpszText : L"", caption, nType);
}
