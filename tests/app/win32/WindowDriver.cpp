// The window driver on Win32 (under Wine): steps on a thread of their own, since a preview's loop takes only a
// couple of messages a frame and a timer's come last; the window reached by messages, never waited on without
// end; boxes and choosers found among the window thread's dialogs and answered from that thread.
#include "tests/app/WindowDriver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>
#include <thread>

#include "res/resource.h"
// The file chooser's control ids; after <windows.h>.
#include <dlgs.h>

// The application object the layer and the main dialog look for (its icon, the boxes' caption); on Linux the
// test program links the program's own.
CWinApp theTestApp;

namespace drive {

namespace {

constexpr ULONGLONG kTickMs = 20;

DWORD g_windowThread = 0;

// Written once by the window thread as the dialog starts; read by the steps' thread.
HWND HwndOf(const CDialog& dialog) { return __atomic_load_n(&dialog.m_hWnd, __ATOMIC_ACQUIRE); }

// The window thread answers whenever it looks at its messages; a thread that has stopped looking (the test
// ending) cannot hold the steps.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DWORD_PTR result = 0;
    ::SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, 2000, &result);
    return static_cast<LRESULT>(result);
}

std::wstring TextOf(HWND hwnd) {
    wchar_t text[1024] = {};
    Send(hwnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
    return text;
}

void SetTextOf(HWND hwnd, const std::wstring& text) { Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str())); }

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    ::GetClassNameW(hwnd, name, 64);
    return name;
}

void Press(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// The system calls it back with its own calling convention (stdcall on x86), which a lambda has not.
BOOL CALLBACK AddVisibleDialog(HWND hwnd, LPARAM list) {
    if (::IsWindowVisible(hwnd) && ClassOf(hwnd) == L"#32770") reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> VisibleDialogs() {
    std::vector<HWND> found;
    if (g_windowThread != 0) ::EnumThreadWindows(g_windowThread, AddVisibleDialog, reinterpret_cast<LPARAM>(&found));
    return found;
}

// The chooser's name field: the combo of the newer chooser or the edit of the older.
HWND NameFieldOf(HWND dialog) {
    HWND name = ::GetDlgItem(dialog, cmb13);
    return name != nullptr ? name : ::GetDlgItem(dialog, edt1);
}

// The program's boxes are captioned with its name, which no dialog of its own is.
std::wstring ProgramName() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = path;
    name = name.substr(name.find_last_of(L"\\/") + 1);
    return name.substr(0, name.rfind(L'.'));
}

bool IsBox(HWND dialog) { return NameFieldOf(dialog) == nullptr && TextOf(dialog) == ProgramName(); }

// What a box says: its static texts that are not its icon.
std::wstring BoxText(HWND box) {
    std::wstring said;
    for (HWND c = ::GetWindow(box, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        const auto style = static_cast<DWORD>(::GetWindowLongPtrW(c, GWL_STYLE));
        if (_wcsicmp(ClassOf(c).c_str(), L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON) said += TextOf(c);
    }
    return said;
}

// The box's default button, which Enter presses.
bool IsDefault(HWND button) {
    return button != nullptr && (static_cast<DWORD>(::GetWindowLongPtrW(button, GWL_STYLE)) & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
}

}  // namespace

// ---------------------------------------------------------------------------
// Boxes and choosers

struct Answers::System {
    int question = IDNO;
    std::wstring file;
    std::vector<Box> boxes;
    std::vector<std::wstring> choosers;
    std::set<HWND> seen;  // boxes and choosers now showing that were answered
    // Looks at what shows now: a new box or chooser is noted and answered; a box is answered again until it has
    // gone, since an answer can come before it takes it (seen under Wine).
    void Poll();
};

Answers::System* g_answers = nullptr;

void Answers::System::Poll() {
    std::set<HWND> showing;
    for (HWND d : VisibleDialogs()) {
        if (HWND name = NameFieldOf(d)) {
            showing.insert(d);
            if (!seen.insert(d).second) continue;
            choosers.push_back(TextOf(name));
            if (file.empty()) {
                Press(d, IDCANCEL);
                continue;
            }
            SetTextOf(name, file);
            Press(d, IDOK);
        } else if (IsBox(d)) {
            showing.insert(d);
            const bool asks = ::GetDlgItem(d, IDYES) != nullptr;
            if (seen.insert(d).second)
                boxes.push_back(Box{BoxText(d), asks, IsDefault(::GetDlgItem(d, IDNO))});
            Press(d, asks ? question : IDOK);
        }
    }
    std::set<HWND> still;
    for (HWND d : seen)
        if (showing.count(d) != 0) still.insert(d);
    seen = std::move(still);
}

Answers::Answers() : m_system(std::make_unique<System>()) { g_answers = m_system.get(); }
Answers::~Answers() { g_answers = nullptr; }
void Answers::AnswerQuestionsWith(int id) { m_system->question = id; }
void Answers::ChooseFile(const std::wstring& path) { m_system->file = path; }
const std::vector<Answers::Box>& Answers::Boxes() const { return m_system->boxes; }
const std::vector<std::wstring>& Answers::Choosers() const { return m_system->choosers; }
bool Answers::Idle() const {
    for (HWND d : VisibleDialogs())
        if (NameFieldOf(d) != nullptr || IsBox(d)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Steps

namespace {

// A window of the window thread that runs what the steps' thread hands it there.
LRESULT CALLBACK RunHanded(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP) return ::DefWindowProcW(hwnd, message, wParam, lParam);
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 1;
}

HWND MakeHandOver() {
    static const bool registered = [] {
        WNDCLASSW c{};
        c.lpfnWndProc = RunHanded;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = L"OmbrixTestHandOver";
        return ::RegisterClassW(&c) != 0;
    }();
    if (!registered) return nullptr;
    return ::CreateWindowExW(0, L"OmbrixTestHandOver", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
}

HWND g_handOver = nullptr;

}  // namespace

struct Steps::System {
    struct Step {
        std::string what;
        std::function<bool()> step;
        std::chrono::milliseconds limit;
    };
    std::vector<Step> steps;
    std::size_t next = 0;
    std::atomic<bool> ended{false};

    void Run() {
        ULONGLONG deadline = 0;
        bool started = false;
        while (next < steps.size() && !ended) {
            if (!started) {
                deadline = ::GetTickCount64() + static_cast<ULONGLONG>(steps[next].limit.count());
                started = true;
            }
            if (g_answers != nullptr) g_answers->Poll();
            if (steps[next].step()) {
                ++next;
                started = false;
                continue;
            }
            if (::GetTickCount64() > deadline) {
                // Everything asked to stop and close until the dialog has ended.
                while (!ended) {
                    for (HWND d : VisibleDialogs()) {
                        Press(d, IDC_STOP_PREVIEW);
                        Press(d, IDCANCEL);
                    }
                    ::Sleep(100);
                }
                return;
            }
            ::Sleep(kTickMs);
        }
        // Boxes still answered while the dialog ends.
        while (!ended) {
            if (g_answers != nullptr) g_answers->Poll();
            ::Sleep(kTickMs);
        }
    }
};

Steps::Steps() : m_system(std::make_unique<System>()) {}
Steps::~Steps() = default;

Steps& Steps::Then(std::string what, std::function<bool()> step, std::chrono::milliseconds limit) {
    m_system->steps.push_back({std::move(what), std::move(step), limit});
    return *this;
}

Steps& Steps::Do(std::string what, std::function<void()> action) {
    return Then(std::move(what), [action = std::move(action)] {
        action();
        return true;
    });
}

// Handed to the window thread, which runs it whenever it looks at its messages; the action stays with the steps,
// so one the thread runs only after the wait has given up still has all it refers to.
Steps& Steps::Inside(std::string what, std::function<void()> action) {
    return Then(std::move(what), [action = std::move(action)] {
        DWORD_PTR ran = 0;
        return ::SendMessageTimeoutW(g_handOver, WM_APP, 0, reinterpret_cast<LPARAM>(&action), SMTO_NORMAL, 10000,
                                     &ran) != 0 &&
               ran == 1;
    });
}

INT_PTR Steps::RunModal(CDialog& dialog) {
    System& s = *m_system;
    g_windowThread = ::GetCurrentThreadId();
    g_handOver = MakeHandOver();
    s.ended = false;
    std::thread thread([&s] { s.Run(); });
    const INT_PTR result = dialog.DoModal();
    s.ended = true;
    thread.join();
    ::DestroyWindow(g_handOver);
    g_handOver = nullptr;
    EXPECT_EQ(s.next, s.steps.size()) << "steps left undone; next: " << (s.next < s.steps.size() ? s.steps[s.next].what : "");
    return result;
}

// ---------------------------------------------------------------------------
// The window

bool Shown(CDialog& dialog) {
    const HWND hwnd = HwndOf(dialog);
    return hwnd != nullptr && ::IsWindowVisible(hwnd);
}

std::wstring Text(CDialog& dialog, int id) { return TextOf(::GetDlgItem(HwndOf(dialog), id)); }

std::vector<std::wstring> Lines(CDialog& dialog, int id) {
    const HWND control = ::GetDlgItem(HwndOf(dialog), id);
    std::vector<std::wstring> lines;
    const LRESULT count = Send(control, EM_GETLINECOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t line[512] = {};
        *reinterpret_cast<WORD*>(line) = 511;  // EM_GETLINE takes the room in the buffer's first word
        const LRESULT n = Send(control, EM_GETLINE, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
        lines.emplace_back(line, static_cast<std::size_t>(n));
    }
    return lines;
}

void SetText(CDialog& dialog, int id, const std::wstring& text) { SetTextOf(::GetDlgItem(HwndOf(dialog), id), text); }

// The button takes it as it takes a click, and tells its dialog.
void Click(CDialog& dialog, int id) { ::PostMessageW(::GetDlgItem(HwndOf(dialog), id), BM_CLICK, 0, 0); }

std::vector<COLORREF> ScreenPixels(CDialog& dialog, int id, int width, int height) {
    const HWND hwnd = HwndOf(dialog);
    POINT origin{0, 0};
    ::MapWindowPoints(::GetDlgItem(hwnd, id), hwnd, &origin, 1);
    HDC dc = ::GetDC(hwnd);
    HDC copy = ::CreateCompatibleDC(dc);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP shot = ::CreateDIBSection(copy, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ before = ::SelectObject(copy, shot);
    ::BitBlt(copy, 0, 0, width, height, dc, origin.x, origin.y, SRCCOPY);
    ::GdiFlush();
    std::vector<COLORREF> pixels;
    const auto* px = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i)
        pixels.push_back(RGB((px[i] >> 16) & 0xFF, (px[i] >> 8) & 0xFF, px[i] & 0xFF));
    ::SelectObject(copy, before);
    ::DeleteObject(shot);
    ::DeleteDC(copy);
    ::ReleaseDC(hwnd, dc);
    return pixels;
}

// At once, the controls (a static shows its own bitmap over part of what was drawn) included.
void Repaint(Steps& steps, CDialog& dialog) {
    steps.Inside("paint it all afresh", [&dialog] {
        ::RedrawWindow(HwndOf(dialog), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    });
}

void ReadSystemMenu(Steps& steps, CDialog& dialog, std::vector<MenuEntry>& entries) {
    steps.Do("read the system menu", [&dialog, &entries] {
        entries.clear();
        HMENU menu = ::GetSystemMenu(HwndOf(dialog), FALSE);
        const int count = ::GetMenuItemCount(menu);
        for (int i = 0; i < count; ++i) {
            const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
            if (state & MF_SEPARATOR) continue;
            wchar_t text[128] = {};
            ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
            std::wstring plain;
            for (const wchar_t* p = text; *p && *p != L'\t'; ++p)
                if (*p != L'&') plain += *p;
            entries.push_back(MenuEntry{plain, (state & MF_GRAYED) != 0});
        }
    });
}

void SystemCommand(Steps& steps, CDialog& dialog, UINT command) {
    steps.Do("choose the system menu's entry", [&dialog, command] {
        ::PostMessageW(HwndOf(dialog), WM_SYSCOMMAND, command, 0);
    });
}

std::filesystem::path PathOf(const std::wstring& text) { return std::filesystem::path(text); }
std::wstring Spelled(const std::filesystem::path& path) { return path.wstring(); }

// ---------------------------------------------------------------------------
// The board: with-port.py's pseudo-terminal, COM9 of the test's prefix

struct BoardPort::System {};
BoardPort::BoardPort() = default;
BoardPort::~BoardPort() = default;
bool BoardPort::Ok() const { return true; }
std::wstring BoardPort::Number() const { return L"9"; }

}  // namespace drive
