// Dialogs made by the system's dialog manager from the templates in the executable, their data exchange, the file chooser.
#include <algorithm>
#include <climits>
#include <cwchar>
#include <map>
#include <utility>

#include "platform/ui/Shared.h"
#include "platform/ui/win32/Win32Internal.h"
// After <windows.h>, which it builds on.
#include <commdlg.h>

namespace {

// Centred over the owner, or on the work area of the screen it is on, and
// kept within that work area.
void Centre(HWND window, HWND owner) {
    RECT own{};
    ::GetWindowRect(window, &own);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(owner ? owner : window, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT area = monitor.rcWork;
    RECT over = area;
    if (owner != nullptr && !::IsIconic(owner)) ::GetWindowRect(owner, &over);
    const LONG width = own.right - own.left;
    const LONG height = own.bottom - own.top;
    LONG x = over.left + (over.right - over.left - width) / 2;
    LONG y = over.top + (over.bottom - over.top - height) / 2;
    x = std::max(area.left, std::min(x, area.right - width));
    y = std::max(area.top, std::min(y, area.bottom - height));
    ::SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool IsPictureStatic(HWND control) {
    wchar_t name[16] = {};
    if (::GetClassNameW(control, name, 16) == 0 || ::lstrcmpiW(name, L"Static") != 0) return false;
    const auto type = static_cast<DWORD>(::GetWindowLongPtrW(control, GWL_STYLE)) & SS_TYPEMASK;
    return type == SS_BITMAP || type == SS_ICON;
}

// A picture static paints itself and then the dialog's kept pictures over
// itself, so what was drawn beyond the controls survives its repaint.
LRESULT CALLBACK PictureProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR /*data*/) {
    if (message == WM_NCDESTROY) {
        ReleaseGivenBitmap(hwnd);
        ::RemoveWindowSubclass(hwnd, &PictureProc, id);
        return ::DefSubclassProc(hwnd, message, wParam, lParam);
    }
    if (message != WM_PAINT) return ::DefSubclassProc(hwnd, message, wParam, lParam);
    const LRESULT result = ::DefSubclassProc(hwnd, message, wParam, lParam);
    HWND dialog = ::GetParent(hwnd);
    POINT at{0, 0};
    ::MapWindowPoints(hwnd, dialog, &at, 1);
    // The control's own clipping, not its class's parent context.
    if (HDC dc = ::GetDCEx(hwnd, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS)) {
        RECT client{};
        ::GetClientRect(hwnd, &client);
        ::IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
        retained::PaintOnto(dialog, dc, at.x, at.y);
        ::ReleaseDC(hwnd, dc);
    }
    return result;
}

// Each dialog's controls by ID, as last found. The system's GetDlgItem lists
// the dialog's children anew on every call (under Wine a round trip through
// the server), and the data exchange asks for each control it sets, every
// frame of a preview.
std::map<std::pair<HWND, int>, HWND>& FoundItems() {
    static std::map<std::pair<HWND, int>, HWND> found;
    return found;
}

void ForgetItems(HWND dialog) {
    auto& found = FoundItems();
    found.erase(found.lower_bound({dialog, INT_MIN}), found.upper_bound({dialog, INT_MAX}));
}

BOOL CALLBACK WatchPicture(HWND control, LPARAM dialog) {
    if (::GetParent(control) == reinterpret_cast<HWND>(dialog) && IsPictureStatic(control))
        ::SetWindowSubclass(control, &PictureProc, 1, 0);
    return TRUE;
}

}  // namespace

// The dialog procedure: the messages a map may name go to the dialog's maps,
// the rest to the dialog manager.
class DialogWindow {
public:
    static INT_PTR CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

private:
    static void Unbind(CDialog& dialog);
};

void DialogWindow::Unbind(CDialog& dialog) {
    for (CWnd* control : dialog.m_bound) control->UnsubclassWindow();
    dialog.m_bound.clear();
    retained::Forget(dialog.m_hWnd);
    ForgetItems(dialog.m_hWnd);
    dialog.m_sysMenu.m_hMenu = nullptr;
    dialog.m_hWnd = nullptr;
}

INT_PTR CALLBACK DialogWindow::Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* dialog = reinterpret_cast<CDialog*>(lParam);
        ::SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        dialog->m_hWnd = hwnd;
        ::EnumChildWindows(hwnd, &WatchPicture, reinterpret_cast<LPARAM>(hwnd));
        const BOOL focusDefault = dialog->OnInitDialog();
        Centre(hwnd, ::GetWindow(hwnd, GW_OWNER));
        return focusDefault;
    }
    auto* dialog = reinterpret_cast<CDialog*>(::GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr) return FALSE;
    switch (message) {
    case WM_COMMAND:
        NoteFocusChange(reinterpret_cast<HWND>(lParam), HIWORD(wParam));
        return dialog->OnWndMsg(message, wParam, lParam, nullptr);
    case WM_PAINT:
    case WM_SYSCOMMAND:
    case WM_ENDSESSION:
        return dialog->OnWndMsg(message, wParam, lParam, nullptr);
    case WM_QUERYDRAGICON: {
        // One of the messages whose result a dialog procedure returns itself.
        LRESULT icon = 0;
        return dialog->OnWndMsg(message, wParam, lParam, &icon) ? static_cast<INT_PTR>(icon) : FALSE;
    }
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(hwnd, DWLP_USER, 0);
        Unbind(*dialog);
        return FALSE;
    default:
        return FALSE;
    }
}

// ---------------------------------------------------------------------------
// CDialog

// The system's own modal loop: it applies the dialog keys to what it
// dispatches and disables the owner. A loop run from a command handler (the
// preview's) dispatches past it, so the keys are off there either way; an own
// loop over a modeless dialog would add nothing to that.
INT_PTR CDialog::DoModal() {
    if (m_hWnd != nullptr) return -1;
    HINSTANCE instance = AfxGetInstanceHandle();
    if (::FindResourceW(instance, MAKEINTRESOURCEW(m_nIDTemplate), RT_DIALOG) == nullptr)
        return -1;
    // With no parent given, a dialog belongs to the dialog running now.
    HWND owner = ModalOwner(m_pParentWnd);
    PushModal(this);
    const INT_PTR result = ::DialogBoxParamW(instance, MAKEINTRESOURCEW(m_nIDTemplate), owner, &DialogWindow::Proc,
                                             reinterpret_cast<LPARAM>(this));
    PopModal(this);
    return result;
}

void CDialog::EndDialog(int nResult) {
    if (m_hWnd != nullptr) ::EndDialog(m_hWnd, nResult);
}

HICON CDialog::SetIcon(HICON hIcon, BOOL bBigIcon) {
    HICON& slot = bBigIcon ? m_hIconBig : m_hIconSmall;
    HICON old = slot;
    slot = hIcon;
    // The small one in its own size when the icon has one, not the big one
    // shrunk by the system.
    if (m_hWnd != nullptr)
        ::SendMessageW(m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                       reinterpret_cast<LPARAM>(bBigIcon ? hIcon : SmallIconOf(hIcon)));
    return old;
}

CMenu* CDialog::GetSystemMenu(BOOL bRevert) {
    if (m_hWnd == nullptr) return nullptr;
    HMENU menu = ::GetSystemMenu(m_hWnd, bRevert);
    m_sysMenu.m_hMenu = bRevert ? nullptr : menu;
    return m_sysMenu.m_hMenu != nullptr ? &m_sysMenu : nullptr;
}

HWND CDialog::GetDlgItem(int nID) const {
    if (m_hWnd == nullptr) return nullptr;
    auto& found = FoundItems();
    const auto key = std::make_pair(m_hWnd, nID);
    const auto known = found.find(key);
    // Still a control of this dialog with that ID, not one that has gone and
    // left its handle to another window.
    if (known != found.end() && ::IsWindow(known->second) && ::GetParent(known->second) == m_hWnd &&
        ::GetDlgCtrlID(known->second) == nID)
        return known->second;
    HWND item = ::GetDlgItem(m_hWnd, nID);
    if (item != nullptr)
        found[key] = item;
    else
        found.erase(key);
    return item;
}

// ---------------------------------------------------------------------------
// CFileDialog

INT_PTR CFileDialog::DoModal() {
    ASSERT(!m_bOpenFileDialog);
    if (m_bOpenFileDialog) return IDCANCEL;
    // "Text|pattern|...||" becomes the system's list of strings, each ended
    // by a null and the whole by another.
    std::wstring filter = m_strFilter.ToWide();
    std::replace(filter.begin(), filter.end(), L'|', L'\0');
    filter.push_back(L'\0');
    std::wstring file = m_strFileName.ToWide();
    file.resize(std::max<std::size_t>(file.size(), 32768), L'\0');

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = ModalOwner(m_pParentWnd);
    ofn.lpstrFilter = m_strFilter.IsEmpty() ? nullptr : filter.c_str();
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file.data();
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrDefExt = m_strDefExt.IsEmpty() ? nullptr : static_cast<LPCWSTR>(m_strDefExt);
    // The folder chosen in is not made the program's current folder: relative
    // names anywhere else in the program keep meaning what they meant.
    ofn.Flags = m_dwFlags | OFN_EXPLORER | OFN_NOCHANGEDIR;
    if (!::GetSaveFileNameW(&ofn)) return IDCANCEL;
    file.resize(std::wcslen(file.c_str()));
    if (file.empty()) return IDCANCEL;
    m_strPathName = CString(std::move(file));
    return IDOK;
}
