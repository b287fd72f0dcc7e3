// The program's entry: starts the toolkit and hands over to the application object.
#include <wx/app.h>
#include <wx/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ombrix_version.h"

#include "platform/ui/wx/UiInternal.h"

namespace {

// Outside the application object, which the toolkit deletes when its set-up
// fails.
bool g_displayOpen = false;
std::string g_seatlessDisplay;  // the display's name, when it has no input seat

// The name the desktop knows the program by: its desktop entry's
// (ombrix.desktop). Wayland shells match a window's application id, X11 ones
// its class, against it to show the entry's icon and name.
constexpr const char* kDesktopId = "ombrix";

// A display with no input seat (a compositor with no keyboard or pointer,
// such as a headless one): GTK takes a seat for granted and would crash in
// the first dialog shown there. The display's name when so, else empty.
std::string SeatlessDisplay() {
    void* (*defaultDisplay)() = nullptr;
    void* (*defaultSeat)(void*) = nullptr;
    const char* (*displayName)(void*) = nullptr;
    if (!Resolve(defaultDisplay, "gdk_display_get_default") || !Resolve(defaultSeat, "gdk_display_get_default_seat") ||
        !Resolve(displayName, "gdk_display_get_name"))
        return std::string();
    void* display = defaultDisplay();
    if (display == nullptr || defaultSeat(display) != nullptr) return std::string();
    const char* name = displayName(display);
    return name != nullptr && name[0] != '\0' ? name : "(none)";
}

// GDK's complaints while the toolkit starts, held back until it is known
// whether the display has a seat: without one GDK complains of the missing
// keyboard, and the program's own line says it all.
class HeldGdkMessages {
public:
    using Handler = void (*)(const char* domain, int level, const char* message, void* data);
    HeldGdkMessages() {
        if (Resolve(m_setHandler, "g_log_set_handler") && Resolve(m_removeHandler, "g_log_remove_handler") &&
            Resolve(m_defaultHandler, "g_log_default_handler"))
            m_id = m_setHandler("Gdk", kAllLevels, &HeldGdkMessages::Hold, this);
    }
    ~HeldGdkMessages() { Release(false); }
    HeldGdkMessages(const HeldGdkMessages&) = delete;
    HeldGdkMessages& operator=(const HeldGdkMessages&) = delete;

    // Stops holding; the messages held are written as GLib would have, or dropped.
    void Release(bool write) {
        if (m_id == 0) return;
        m_removeHandler("Gdk", m_id);
        m_id = 0;
        if (write)
            for (const auto& [level, message] : m_held) m_defaultHandler("Gdk", level, message.c_str(), nullptr);
        m_held.clear();
    }

private:
    static constexpr int kAllLevels = 0xFC | 0x3;  // every level, the fatal and recursion flags too
    static void Hold(const char* /*domain*/, int level, const char* message, void* data) {
        static_cast<HeldGdkMessages*>(data)->m_held.emplace_back(level, message ? message : "");
    }

    unsigned (*m_setHandler)(const char*, int, Handler, void*) = nullptr;
    void (*m_removeHandler)(const char*, unsigned) = nullptr;
    Handler m_defaultHandler = nullptr;
    unsigned m_id = 0;
    std::vector<std::pair<int, std::string>> m_held;
};

class AppBridge : public wxApp {
public:
    // Without a display the toolkit's own complaint would go to a message
    // box, which cannot open either and takes the process down: it is kept
    // quiet here and main() says it in one line.
    bool Initialize(int& argc, wxChar** argv) override {
        wxLogNull quiet;
        HeldGdkMessages held;
        g_displayOpen = wxApp::Initialize(argc, argv);
        if (g_displayOpen) g_seatlessDisplay = SeatlessDisplay();
        held.Release(g_displayOpen && g_seatlessDisplay.empty());
        return g_displayOpen;
    }

    // The command line is the toolkit's only; the program reads none of it.
    bool OnInit() override {
        // A failed toolkit check goes to the trace; it must never stop the
        // window behind a dialog of its own.
        wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                              const wxString& msg) {
            AfxTrace(L"%ls:%d: %ls: %ls %ls\n", file.wc_str(), line, func.wc_str(), cond.wc_str(), msg.wc_str());
        });
        if (!g_seatlessDisplay.empty()) return false;
        CWinApp* app = AfxGetApp();
        if (app == nullptr) return false;
        m_runLoop = app->InitInstance() != FALSE;
        return true;
    }

    // An InitInstance that returns FALSE ends the program instead of
    // entering a message loop.
    int OnRun() override { return m_runLoop ? wxApp::OnRun() : 0; }

private:
    bool m_runLoop = false;
};

// The display the toolkit was asked for, as the user would name it.
const char* DisplayName() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* name = std::getenv(variable);
        if (name != nullptr && name[0] != '\0') return name;
    }
    return "(none)";
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before the toolkit starts, so neither needs a display or opens a window.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Ombrix %s\n", OMBRIX_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs("usage: Ombrix [--help] [--version] [GTK options such as --display=DISPLAY]\n", stdout);
            return 0;
        }
    }
    // Nothing here draws with OpenGL; left on, GTK loads a GL driver at start
    // only to pick the window's visual, which on a software-rendered display
    // (Xvfb, remote desktops) more than doubles the resident memory. A value
    // the user set is kept.
    setenv("GDK_GL", "disable", 0);
    // Before the toolkit starts, which otherwise takes the executable's name.
    void (*setProgramName)(const char*) = nullptr;
    if (Resolve(setProgramName, "g_set_prgname")) setProgramName(kDesktopId);
    wxApp::SetInstance(new AppBridge);
    const int result = wxEntry(argc, argv);
    if (!g_displayOpen) {
        std::fprintf(stderr, "Ombrix: cannot open display %s\n", DisplayName());
        return 1;
    }
    if (!g_seatlessDisplay.empty()) {
        std::fprintf(stderr, "Ombrix: display %s has no input seat (no keyboard or pointer)\n", g_seatlessDisplay.c_str());
        return 1;
    }
    return result;
}
