// The program's entry: starts the toolkit and hands over to the application object.
#include <wx/app.h>
#include <wx/log.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/comm/posix/endings.h"
#include "platform/ui/StartArguments.h"
#include "platform/ui/Ui.h"
#include "platform/ui/wx/UiInternal.h"

namespace {

// The handler GDK set for a lost X connection, which ends the process
// (_exit, so no exit handler runs); the port is put back before it.
using XIOErrorHandler = int (*)(void* display);
XIOErrorHandler g_toolkitIOError = nullptr;

int OnDisplayLost(void* display) {
    comm::ReleaseWatchedPort();
    return g_toolkitIOError != nullptr ? g_toolkitIOError(display) : 0;
}

// GDK on Wayland ends the process (_exit) when it finds the compositor gone,
// logging a message first: that message is where the port can still be put
// back. GDK logs in GLib's structured form, which only the program's one
// writer sees. A message counts only when the compositor's connection has
// really gone (hung up, or at its end).
struct LogField;
using LogWriter = int (*)(int level, const LogField* fields, std::size_t count, void* data);
LogWriter g_writeLog = nullptr;
int g_compositorFd = -1;

bool CompositorGone() {
    pollfd p{g_compositorFd, POLLIN, 0};
    if (g_compositorFd < 0 || poll(&p, 1, 0) < 0) return false;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    char byte = 0;
    return (p.revents & POLLIN) != 0 && recv(g_compositorFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int OnToolkitLog(int level, const LogField* fields, std::size_t count, void* data) {
    if (CompositorGone()) comm::ReleaseWatchedPort();
    return g_writeLog(level, fields, count, data);
}

void WatchCompositor() {
    void* (*defaultDisplay)() = nullptr;
    unsigned long (*waylandDisplayType)() = nullptr;
    int (*isA)(void* instance, unsigned long type) = nullptr;
    void* (*waylandDisplay)(void* display) = nullptr;
    int (*displayFd)(void* display) = nullptr;
    void (*setWriter)(LogWriter writer, void* data, void (*release)(void*)) = nullptr;
    if (!Resolve(defaultDisplay, "gdk_display_get_default") ||
        !Resolve(waylandDisplayType, "gdk_wayland_display_get_type") ||
        !Resolve(isA, "g_type_check_instance_is_a") || !Resolve(waylandDisplay, "gdk_wayland_display_get_wl_display") ||
        !Resolve(displayFd, "wl_display_get_fd") || !Resolve(setWriter, "g_log_set_writer_func") ||
        !Resolve(g_writeLog, "g_log_writer_default"))
        return;
    void* display = defaultDisplay();
    if (display == nullptr || !isA(display, waylandDisplayType())) return;
    void* connection = waylandDisplay(display);
    if (connection == nullptr) return;
    g_compositorFd = displayFd(connection);
    // GLib's default writer still writes every message; it is only looked at first.
    setWriter(OnToolkitLog, nullptr, nullptr);
}

// Looked up in the libraries GDK loaded; a display of the other kind has no
// such connection to lose.
void WatchDisplay() {
    XIOErrorHandler (*setIOErrorHandler)(XIOErrorHandler) = nullptr;
    if (Resolve(setIOErrorHandler, "XSetIOErrorHandler")) g_toolkitIOError = setIOErrorHandler(OnDisplayLost);
    WatchCompositor();
}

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
        WatchDisplay();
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
    // Answered before the toolkit starts, so that neither the answer nor a
    // refusal needs a display or opens a window. GTK's own options (those of
    // Debian's GTK 3) go through to it.
    const StartAnswer answer =
        ReadStartArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                           "usage: Ombrix [--help] [--version] [GTK options such as --display=DISPLAY]\n",
                           {{"display", true}, {"class", true}, {"name", true}, {"gtk-module", true},
                            {"g-fatal-warnings", false}});
    if (answer.end) {
        std::fputs(answer.out.c_str(), stdout);
        std::fputs(answer.err.c_str(), stderr);
        return *answer.end;
    }
    // Nothing here draws with OpenGL; left on, GTK loads a GL driver at start
    // only to pick the window's visual, which on a software-rendered display
    // (Xvfb, remote desktops) more than doubles the resident memory. A value
    // the user set is kept.
    setenv("GDK_GL", "disable", 0);
    // Before any port opens: a signal that ends the program (a logout's
    // SIGHUP, SIGTERM, Ctrl+C) puts the port's settings back and releases it first.
    comm::GuardPortEndings(nullptr);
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
