// The window layer's Windows side under Wine: real dialogs, their keys, the system menu, boxes, the enlarged picture;
// the cases every system shares are tests/app/window_both_test.cpp, built in here too.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/OmbrixDlg.h"
#include "platform/comm/win32/wait.h"
#include "platform/ui/Ui.h"
#include "res/Resources.h"
#include "res/resource.h"
#include "tests/app/SourcePicture.h"
#include "tests/app/WindowCases.h"
// The file chooser's control ids; after <windows.h>.
#include <dlgs.h>

// The application object the layer and the main dialog look for (its icon, the boxes' caption), the Win32
// driver's.
extern CWinApp theTestApp;

namespace {


constexpr UINT kWatchdogMs = 15000;

// The system calls it back with its own calling convention (stdcall on x86), which a lambda has not.
BOOL CALLBACK AddDialog(HWND hwnd, LPARAM list) {
    wchar_t name[16] = {};
    if (::GetClassNameW(hwnd, name, 16) > 0 && std::wstring(name) == L"#32770")
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

// Windows of this thread that are dialogs of the dialog manager (boxes too).
std::vector<HWND> ThreadDialogs() {
    std::vector<HWND> found;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        AddDialog,
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// Calls `step` from inside whatever modal loop runs now, every 20 ms, until it
// returns true. Past the deadline every dialog of the thread is ended with -2,
// so a test whose window never reacts fails instead of hanging.
class FromInsideTheLoop {
public:
    explicit FromInsideTheLoop(std::function<bool()> step) {
        s_step = std::move(step);
        s_deadline = ::GetTickCount64() + kWatchdogMs;
        s_expired = false;
        m_timer = ::SetTimer(nullptr, 0, 20, &FromInsideTheLoop::Tick);
    }
    ~FromInsideTheLoop() {
        ::KillTimer(nullptr, m_timer);
        s_step = nullptr;
    }
    FromInsideTheLoop(const FromInsideTheLoop&) = delete;
    FromInsideTheLoop& operator=(const FromInsideTheLoop&) = delete;

    static bool Expired() { return s_expired; }

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (s_step && s_step()) {
            s_step = nullptr;
            return;
        }
        if (::GetTickCount64() < s_deadline || s_expired) return;
        s_expired = true;
        ::EndMenu();
        for (HWND dialog : ThreadDialogs()) ::EndDialog(dialog, -2);
    }

    UINT_PTR m_timer = 0;
    static inline std::function<bool()> s_step;
    static inline ULONGLONG s_deadline = 0;
    static inline bool s_expired = false;
};

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return name;
}

std::wstring TextOf(HWND hwnd) {
    wchar_t text[256] = {};
    ::GetWindowTextW(hwnd, text, 256);
    return text;
}

std::wstring Widened(const char* ascii) {
    std::wstring out;
    for (const char* p = ascii; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return out;
}

// A dialog of the layer with a map of its own over CDialog's, and hooks for
// the test to act from inside it.
class ProbeDialog : public CDialog {
public:
    explicit ProbeDialog(UINT id) : CDialog(id) {}

    std::function<void(ProbeDialog&)> onInit;
    std::function<void(ProbeDialog&)> onStart;  // IDC_START_PREVIEW clicked
    int opened = 0;
    int cancelled = 0;
    int oks = 0;
    int starts = 0;
    CString port;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) onInit(*this);
        return TRUE;
    }
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_CBString(pDX, IDC_PORT_NUMBER, port);
    }
    void OnCancel() override {
        ++cancelled;
        CDialog::OnCancel();
    }
    void OnOK() override {
        ++oks;
        CDialog::OnOK();
    }
    afx_msg void OnOpen() {
        ++opened;
        EndDialog(42);
    }
    afx_msg void OnStart() {
        if (onStart) onStart(*this);
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
    ON_BN_CLICKED(IDC_OPEN_PORT, &ProbeDialog::OnOpen)
    ON_BN_CLICKED(IDC_START_PREVIEW, &ProbeDialog::OnStart)
END_MESSAGE_MAP()

void Click(HWND dialog, int id) { ::PostMessageW(::GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// ---------------------------------------------------------------------------
// The picture

struct Placement {
    int x, y;              // where the picture goes
    int width, height;     // of the surface it goes on
    int stretchMode;       // the surface's; the system's own stretch filters in HALFTONE
};

void PrintTo(const Placement& p, std::ostream* os) {
    *os << "at " << p.x << "," << p.y << " on " << p.width << "x" << p.height << ", stretch mode " << p.stretchMode;
}

class Enlarge : public ::testing::TestWithParam<Placement> {};

TEST_P(Enlarge, EverySourcePixelIsAnExactBlockAndNothingElseIsTouched) {
    const Placement at = GetParam();
    CImage pic;
    ASSERT_TRUE(testpicture::MakeSourcePicture(pic));

    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP surface = ::CreateCompatibleBitmap(screen, at.width, at.height);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ before = ::SelectObject(dc, surface);
    ::SetStretchBltMode(dc, at.stretchMode);
    constexpr COLORREF kBackground = RGB(1, 2, 3);
    HBRUSH brush = ::CreateSolidBrush(kBackground);
    const RECT all{0, 0, at.width, at.height};
    ::FillRect(dc, &all, brush);
    ::DeleteObject(brush);

    ASSERT_TRUE(pic.StretchBlt(dc, at.x, at.y, 480, 360, SRCCOPY));
    ::SelectObject(dc, before);

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = at.width;
    info.bmiHeader.biHeight = -at.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint32_t> read(static_cast<std::size_t>(at.width) * at.height);
    ASSERT_EQ(::GetDIBits(dc, surface, 0, at.height, read.data(), &info, DIB_RGB_COLORS), at.height);
    ::DeleteDC(dc);
    ::DeleteObject(surface);

    int wrong = 0;
    std::string first;
    for (int y = 0; y < at.height; ++y) {
        for (int x = 0; x < at.width; ++x) {
            const bool inside = x >= at.x && x < at.x + 480 && y >= at.y && y < at.y + 360;
            const COLORREF want = inside ? testpicture::SourceColour((x - at.x) / 6, (y - at.y) / 6) : kBackground;
            const std::uint32_t got = read[static_cast<std::size_t>(y) * at.width + x] & 0xFFFFFF;
            const std::uint32_t wantBgr = (GetRValue(want) << 16) | (GetGValue(want) << 8) | GetBValue(want);
            if (got != wantBgr && wrong++ == 0) first = "first at " + std::to_string(x) + "," + std::to_string(y);
        }
    }
    EXPECT_EQ(wrong, 0) << first;
}

INSTANTIATE_TEST_SUITE_P(Surfaces, Enlarge,
                         ::testing::Values(Placement{0, 0, 480, 360, BLACKONWHITE},
                                           Placement{10, 7, 500, 380, COLORONCOLOR},
                                           Placement{0, 0, 480, 360, HALFTONE}));

// ---------------------------------------------------------------------------
// Dialogs

class Template : public ::testing::TestWithParam<int> {};

// Every control of the template's table is there, of its class and with its text.
TEST_P(Template, TheDialogHasItsControls) {
    const res::DialogTemplate* t = res::FindDialog(GetParam());
    ASSERT_NE(t, nullptr);
    ProbeDialog dialog(static_cast<UINT>(GetParam()));
    std::wstring caption;
    std::vector<std::wstring> problems;
    int children = 0;
    dialog.onInit = [&](ProbeDialog& d) {
        HWND hwnd = d.GetSafeHwnd();
        caption = TextOf(hwnd);
        for (HWND c = ::GetWindow(hwnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) ++children;
        for (const res::ControlTemplate& c : t->controls) {
            if (c.id < 0) continue;
            HWND control = d.GetDlgItem(c.id);
            const std::wstring name = std::to_wstring(c.id);
            if (control == nullptr) {
                problems.push_back(name + L": missing");
                continue;
            }
            const wchar_t* want = L"Static";
            switch (c.kind) {
            case res::ControlKind::PushButton:
            case res::ControlKind::DefPushButton: want = L"Button"; break;
            case res::ControlKind::Edit: want = L"Edit"; break;
            case res::ControlKind::ComboBox: want = L"ComboBox"; break;
            default: break;
            }
            if (ClassOf(control) != want) problems.push_back(name + L": class " + ClassOf(control));
            const bool pushButton = c.kind == res::ControlKind::PushButton || c.kind == res::ControlKind::DefPushButton;
            if (pushButton && TextOf(control) != Widened(c.text)) problems.push_back(name + L": text " + TextOf(control));
        }
        ::PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(caption, Widened(t->caption));
    EXPECT_EQ(children, static_cast<int>(t->controls.size()));
    for (const std::wstring& p : problems) ADD_FAILURE() << CString(p.c_str()).ToUtf8();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, Template, ::testing::Values(IDD_MAIN_DIALOG, IDD_ABOUT_DIALOG));

class DialogKey : public ::testing::TestWithParam<WPARAM> {};

// A loop run from a command handler that dispatches by itself, as the preview
// does, hands keys to the focused control with no dialog rules: Escape cancels
// nothing and Enter presses no default button. Once the handler has returned,
// the dialog's own loop applies them again: Escape cancels.
TEST_P(DialogKey, IsOffInALoopOfTheProgramsOwnAndOnInTheDialogs) {
    const WPARAM key = GetParam();
    ProbeDialog dialog(IDD_MAIN_DIALOG);
    int cancelledInRun = -1, okInRun = -1, startsInRun = -1;
    auto press = [](HWND dialogWindow, WPARAM k) {
        HWND focus = ::GetFocus();
        if (focus == nullptr || !::IsChild(dialogWindow, focus)) focus = dialogWindow;
        ::PostMessageW(focus, WM_KEYDOWN, k, 1);
        ::PostMessageW(focus, WM_KEYUP, k, static_cast<LPARAM>(0xC0000001u));
    };
    dialog.onInit = [](ProbeDialog& d) { Click(d.GetSafeHwnd(), IDC_START_PREVIEW); };
    dialog.onStart = [&](ProbeDialog& d) {
        ++d.starts;
        if (d.starts > 1) return;
        HWND hwnd = d.GetSafeHwnd();
        press(hwnd, key);
        // Until nothing waits: the keys have been handed out.
        MSG message;
        const ULONGLONG deadline = ::GetTickCount64() + 2000;
        while (::GetTickCount64() < deadline && ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        cancelledInRun = d.cancelled;
        okInRun = d.oks;
        startsInRun = d.starts;
        press(hwnd, VK_ESCAPE);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(cancelledInRun, 0);
    EXPECT_EQ(okInRun, 0);
    EXPECT_EQ(startsInRun, 1);
    EXPECT_EQ(dialog.cancelled, 1);
}

INSTANTIATE_TEST_SUITE_P(Keys, DialogKey, ::testing::Values(WPARAM{VK_ESCAPE}, WPARAM{VK_RETURN}));

// ---------------------------------------------------------------------------
// The system menu, as the main dialog makes it

class MainDialogProbe : public COmbrixDlg {
public:
    std::function<void(MainDialogProbe&)> onInit;
    CMenu* SystemMenu() { return GetSystemMenu(FALSE); }

protected:
    BOOL OnInitDialog() override {
        const BOOL result = COmbrixDlg::OnInitDialog();
        if (onInit) onInit(*this);
        return result;
    }
};

struct MenuEntry {
    bool found = false;
    std::wstring text;
    UINT state = 0;
};

MenuEntry EntryOf(HMENU menu, UINT id) {
    MenuEntry entry;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (::GetMenuItemID(menu, i) != id) continue;
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        entry = MenuEntry{true, text, ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION)};
    }
    return entry;
}

// Alt+Space (the key down, made a character by the dialog's loop) opens the
// title bar's menu, the one holding the About entry, through the dialog's
// system command handling.
HHOOK g_menuHook = nullptr;
HMENU g_popped = nullptr;
bool g_aboutPopped = false;  // read while it is open: the menu goes with the window

LRESULT CALLBACK WatchMenus(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && sent->message == WM_INITMENUPOPUP && HIWORD(sent->lParam) != 0 && g_popped == nullptr) {
        g_popped = reinterpret_cast<HMENU>(sent->wParam);
        g_aboutPopped = EntryOf(g_popped, IDM_ABOUT).found;
        ::EndMenu();
    }
    return ::CallNextHookEx(g_menuHook, code, wParam, lParam);
}

TEST(SystemMenu, OpensOnAltSpace) {
    MainDialogProbe dialog;
    g_popped = nullptr;
    g_aboutPopped = false;
    g_menuHook = ::SetWindowsHookExW(WH_CALLWNDPROC, &WatchMenus, nullptr, ::GetCurrentThreadId());
    ASSERT_NE(g_menuHook, nullptr);
    bool pressed = false;
    FromInsideTheLoop inside([&] {
        HWND hwnd = dialog.GetSafeHwnd();
        if (hwnd == nullptr || !::IsWindowVisible(hwnd)) return false;
        if (!pressed) {
            HWND focus = ::GetFocus();
            constexpr LPARAM kAltDown = 1 << 29;
            ::PostMessageW(focus ? focus : hwnd, WM_SYSKEYDOWN, VK_SPACE, kAltDown | 1);
            pressed = true;
            return false;
        }
        if (g_popped == nullptr) return false;
        ::PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return true;
    });
    const INT_PTR result = dialog.DoModal();
    ::UnhookWindowsHookEx(g_menuHook);
    EXPECT_EQ(result, IDCANCEL) << "the menu never opened";
    ASSERT_NE(g_popped, nullptr);
    EXPECT_TRUE(g_aboutPopped);
}

int IconWidth(HICON icon) {
    ICONINFO info{};
    if (icon == nullptr || !::GetIconInfo(icon, &info)) return 0;
    BITMAP bitmap{};
    ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return bitmap.bmWidth;
}

// The title bar's icon and the task bar's are the icon's own images of their
// sizes; a drag shows the big one.
TEST(MainDialog, ShowsTheIconsOwnImageOfEachSize) {
    MainDialogProbe dialog;
    HICON big = nullptr, small = nullptr, dragged = nullptr;
    int bigWidth = 0, smallWidth = 0;
    dialog.onInit = [&](MainDialogProbe& d) {
        HWND hwnd = d.GetSafeHwnd();
        big = reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0));
        small = reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0));
        dragged = reinterpret_cast<HICON>(::SendMessageW(hwnd, WM_QUERYDRAGICON, 0, 0));
        bigWidth = IconWidth(big);
        smallWidth = IconWidth(small);
        ::PostMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    };
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(big, theTestApp.LoadIcon(IDR_MAIN_ICON));
    EXPECT_EQ(dragged, big);
    EXPECT_EQ(bigWidth, ::GetSystemMetrics(SM_CXICON));
    EXPECT_EQ(smallWidth, ::GetSystemMetrics(SM_CXSMICON));
}

// ---------------------------------------------------------------------------
// The file chooser

// The chooser offers the given name and the filter's first type, and a name
// typed without extension comes back with the default one.
TEST(FileDialog, OffersTheNameAndTypeAndAddsTheDefaultExtension) {
    CFileDialog chooser(FALSE, L"png", L"frame.png", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        L"PNG pictures (*.png)|*.png||");
    std::wstring offered, type;
    bool seen = false;
    FromInsideTheLoop inside([&] {
        for (HWND box : ThreadDialogs()) {
            HWND name = ::GetDlgItem(box, cmb13);
            if (name == nullptr) name = ::GetDlgItem(box, edt1);
            if (!::IsWindowVisible(box) || name == nullptr) continue;
            offered = TextOf(name);
            type = TextOf(::GetDlgItem(box, cmb1));
            ::SetWindowTextW(name, L"C:\\shot");
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            seen = true;
            return true;
        }
        return false;
    });
    ASSERT_EQ(chooser.DoModal(), IDOK);
    ASSERT_TRUE(seen);
    EXPECT_EQ(offered, L"frame.png");
    EXPECT_EQ(type, L"PNG pictures (*.png)");
    EXPECT_EQ(chooser.GetPathName().ToWide(), L"C:\\shot.png");
}

// ---------------------------------------------------------------------------
// Start-up

// Wine's RegisterApplicationRestart registers nothing and it has no
// GetApplicationRestartSettings to read a registration back, so the call is
// seen on its way to the system (-Wl,--wrap on its import entry, CMakeLists.txt).
using RegisterRestartCall = HRESULT(WINAPI*)(PCWSTR, DWORD);
struct RestartRegistration {
    bool commandLine;
    DWORD flags;
    bool operator==(const RestartRegistration&) const = default;
};
void PrintTo(const RestartRegistration& r, std::ostream* os) {
    *os << (r.commandLine ? "a command line" : "no command line") << ", restart flags " << r.flags;
}
std::vector<RestartRegistration> g_restartRegistrations;

}  // namespace

extern "C" RegisterRestartCall g_realRegisterRestart __asm__(OMBRIX_REAL_REGISTERRESTART);
extern "C" RegisterRestartCall g_wrapRegisterRestart __asm__(OMBRIX_WRAP_REGISTERRESTART);

namespace {
HRESULT WINAPI SeenRegisterRestart(PCWSTR commandLine, DWORD flags) {
    g_restartRegistrations.push_back({commandLine != nullptr, flags});
    return g_realRegisterRestart(commandLine, flags);
}
}  // namespace

RegisterRestartCall g_wrapRegisterRestart = SeenRegisterRestart;

namespace {

// The restart-manager flag asks for restart support: start-up registers the
// program, without command line or restart flags; without it, nothing.
TEST(StartUp, RegistersForRestartWhenTheFlagAsks) {
    const DWORD kept = theTestApp.m_dwRestartManagerSupportFlags;
    for (DWORD asked : {DWORD{0}, AFX_RESTART_MANAGER_SUPPORT_RESTART}) {
        g_restartRegistrations.clear();
        theTestApp.m_dwRestartManagerSupportFlags = asked;
        EXPECT_TRUE(theTestApp.InitInstance());
        const std::vector<RestartRegistration> want =
            asked ? std::vector<RestartRegistration>{{false, 0}} : std::vector<RestartRegistration>{};
        EXPECT_EQ(g_restartRegistrations, want) << "restart support flags " << asked;
    }
    theTestApp.m_dwRestartManagerSupportFlags = kept;
}

// ---------------------------------------------------------------------------
// The serial waits' pause on the thread's input queue

// The preview's loop takes one message a frame and leaves the rest queued;
// the waits between its looks at the port are then woken by what is still
// there, not only by what comes next.
TEST(PortWaitPause, EndsAtOnceOnInputLeftInTheQueue) {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"keys", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                                    nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    ::SetForegroundWindow(window);
    ::SetFocus(window);
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);

    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = 'A';
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(::SendInput(2, keys, sizeof(INPUT)), 2u);
    const ULONGLONG deadline = ::GetTickCount64() + 5000;
    while ((HIWORD(::GetQueueStatus(QS_KEY)) & QS_KEY) == 0 && ::GetTickCount64() < deadline) ::Sleep(10);
    // The press taken, the release left.
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT));
    ASSERT_NE(HIWORD(::GetQueueStatus(QS_KEY)) & QS_KEY, 0u) << "no second key queued";

    ULONGLONG start = ::GetTickCount64();
    EXPECT_EQ(comm::PauseUntilInput(3000), comm::Woken::Input);
    EXPECT_LT(::GetTickCount64() - start, 1500u) << "the pause slept through the queued key";

    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    start = ::GetTickCount64();
    EXPECT_EQ(comm::PauseUntilInput(200), comm::Woken::Timeout);
    EXPECT_GE(::GetTickCount64() - start, 150u) << "the pause ended with nothing queued";
    ::DestroyWindow(window);
}

// ---------------------------------------------------------------------------
// Message boxes

struct BoxCase {
    UINT type;
    LPCWSTR icon;  // the system icon the box shows
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << "type 0x" << std::hex << c.type; }

class Box : public ::testing::TestWithParam<BoxCase> {};

// A box that names no icon shows the exclamation mark; one that names its own
// keeps it. Its caption is the executable's name.
TEST_P(Box, ShowsItsIconUnderTheProgramsName) {
    const BoxCase want = GetParam();
    HICON shown = nullptr;
    std::wstring caption;
    bool seen = false;
    FromInsideTheLoop inside([&] {
        for (HWND box : ThreadDialogs()) {
            if (!::IsWindowVisible(box)) continue;
            caption = TextOf(box);
            for (HWND c = ::GetWindow(box, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
                const auto style = static_cast<DWORD>(::GetWindowLongPtrW(c, GWL_STYLE));
                if (ClassOf(c) == L"Static" && (style & SS_TYPEMASK) == SS_ICON)
                    shown = reinterpret_cast<HICON>(::SendMessageW(c, STM_GETICON, 0, 0));
            }
            seen = true;
            ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            return true;
        }
        return false;
    });
    EXPECT_EQ(AfxMessageBox(L"Frame Preview Stopped", want.type), IDOK);
    ASSERT_TRUE(seen);
    EXPECT_EQ(caption, L"ui_test");
    EXPECT_EQ(shown, ::LoadIconW(nullptr, want.icon));
}

INSTANTIATE_TEST_SUITE_P(Icons, Box,
                         ::testing::Values(BoxCase{MB_OK, IDI_WARNING}, BoxCase{MB_OK | MB_ICONINFORMATION, IDI_INFORMATION},
                                           BoxCase{MB_OK | MB_ICONERROR, IDI_ERROR}));

// The port box after each exchange towards the controls, whatever was done to
// it since: the member's text, that item selected, and, in a box with the
// focus, all its text selected, as selecting the item leaves it. The exchange
// skips the selection when the box already shows the item, so each way of
// changing the box is tried, with the focus and without.
TEST(PortBoxExchange, PutsTheMembersItemBackAsSelectingItWould) {
    struct Step {
        const char* what;
        bool focused;  // the box has the focus after the change
        std::function<void(HWND box, HWND edit)> change;
    };
    const std::vector<Step> steps = {
        {"exchanged again, unchanged", false, [](HWND, HWND) {}},
        {"typed into", false, [](HWND box, HWND) { ::SetWindowTextW(box, L"7"); }},
        {"another item picked", false, [](HWND box, HWND) { ::SendMessageW(box, CB_SETCURSEL, 2, 0); }},
        {"given the focus, a caret placed", true, [](HWND box, HWND edit) {
             ::SetFocus(box);
             ::SendMessageW(edit, EM_SETSEL, 1, 1);
         }},
        {"typed into with the focus", true, [](HWND box, HWND) { ::SetWindowTextW(box, L"9"); }},
        {"the focus taken away, then typed into", false, [](HWND box, HWND) {
             ::SetFocus(::GetDlgItem(::GetParent(box), IDOK));
             ::SetWindowTextW(box, L"5");
         }},
    };
    ProbeDialog dialog(IDD_MAIN_DIALOG);
    dialog.onInit = [&](ProbeDialog& d) {
        const HWND box = d.GetDlgItem(IDC_PORT_NUMBER);
        for (const wchar_t* item : {L"1", L"2", L"3"})
            ::SendMessageW(box, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
        COMBOBOXINFO info{};
        info.cbSize = sizeof(info);
        ASSERT_TRUE(::GetComboBoxInfo(box, &info));
        d.port = L"2";
        d.UpdateData(FALSE);
        for (const Step& step : steps) {
            step.change(box, info.hwndItem);
            d.UpdateData(FALSE);
            EXPECT_EQ(TextOf(box), L"2") << step.what;
            EXPECT_EQ(::SendMessageW(box, CB_GETCURSEL, 0, 0), 1) << step.what;
            ASSERT_EQ(::GetFocus() == info.hwndItem, step.focused) << step.what;
            if (step.focused) {
                DWORD from = 0, to = 0;
                ::SendMessageW(info.hwndItem, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
                EXPECT_EQ(from, 0u) << step.what;
                EXPECT_EQ(to, 1u) << step.what;
            }
        }
        d.EndDialog(IDCANCEL);
    };
    dialog.DoModal();
}

}  // namespace

namespace windowcases {

// A COM number no port has: the system says the device is not there by its name.
INSTANTIATE_TEST_SUITE_P(Win32, FailedOpen, ::testing::Values(OpenCase{"Unassigned", L"200", L"COM200"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace windowcases
