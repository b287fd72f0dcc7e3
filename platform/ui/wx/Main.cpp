// The program's entry: starts the toolkit and hands over to the application object.
#include <wx/app.h>
#include <wx/log.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/StartArguments.h"
#include "platform/ui/Ui.h"

namespace {

// Outside the application object, which the toolkit deletes when its set-up
// fails.
bool g_displayOpen = false;

class AppBridge : public wxApp {
public:
    // Without a display the toolkit's own complaint would go to a message
    // box, which cannot open either and takes the process down: it is kept
    // quiet here and main() says it in one line.
    bool Initialize(int& argc, wxChar** argv) override {
        wxLogNull quiet;
        g_displayOpen = wxApp::Initialize(argc, argv);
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
    wxApp::SetInstance(new AppBridge);
    const int result = wxEntry(argc, argv);
    if (!g_displayOpen) {
        std::fprintf(stderr, "Ombrix: cannot open display %s\n", DisplayName());
        return 1;
    }
    return result;
}
