// The program's entry: starts the toolkit and hands over to the application object.
#include <wx/app.h>
#include <wx/log.h>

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
#include "platform/ui/wx/Gtk.h"
#include "platform/ui/wx/UiInternal.h"

namespace {

// Outside the application object, which the toolkit deletes when its set-up
// fails.
bool g_displayOpen = false;
// The display's name, when it has no input seat (a compositor with no
// keyboard or pointer, such as a headless one): GTK takes a seat for granted
// and would crash in the first dialog shown there.
std::string g_seatlessDisplay;

// The name the desktop knows the program by: its desktop entry's
// (ombrix.desktop). Wayland shells match a window's application id, X11 ones
// its class, against it to show the entry's icon and name.
constexpr const char* kDesktopId = "ombrix";

class AppBridge : public wxApp {
public:
    // Without a display the toolkit's own complaint would go to a message
    // box, which cannot open either and takes the process down: it is kept
    // quiet here and main() says it in one line.
    bool Initialize(int& argc, wxChar** argv) override {
        wxLogNull quiet;
        // GDK's complaints while the toolkit starts are held back until it
        // is known whether the display has a seat: without one GDK complains
        // of the missing keyboard, and the program's own line says it all.
        gtk::HeldMessages held;
        g_displayOpen = wxApp::Initialize(argc, argv);
        if (g_displayOpen) g_seatlessDisplay = gtk::SeatlessDisplay();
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
        // The toolkit ends the process (_exit, so no exit handler runs)
        // when it loses its display: the port is put back first.
        gtk::WatchDisplayLoss(&comm::ReleaseWatchedPort);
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
    if (const auto end =
            AnswerStartArguments(std::vector<std::string>(argv + std::min(argc, 1), argv + argc),
                                 "usage: Ombrix [--help] [--version] [GTK options such as --display=DISPLAY]\n",
                                 {{"display", true}, {"class", true}, {"name", true}, {"gtk-module", true},
                                  {"g-fatal-warnings", false}}))
        return *end;
    // Nothing here draws with OpenGL; left on, GTK loads a GL driver at start
    // only to pick the window's visual, which on a software-rendered display
    // (Xvfb, remote desktops) more than doubles the resident memory. A value
    // the user set is kept.
    setenv("GDK_GL", "disable", 0);
    // Before any port opens: a signal that ends the program (a logout's
    // SIGHUP, SIGTERM, Ctrl+C) puts the port's settings back and releases it first.
    comm::GuardPortEndings(nullptr);
    // Before the toolkit starts, which otherwise takes the executable's name.
    gtk::SetProgramName(kDesktopId);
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
