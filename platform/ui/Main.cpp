// The program's entry: starts the toolkit and hands over to the application object.
#include <wx/app.h>

#include <cstdlib>

#include "platform/ui/Ui.h"

namespace {

class AppBridge : public wxApp {
public:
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

}  // namespace

int main(int argc, char** argv) {
    // Nothing here draws with OpenGL; left on, GTK loads a GL driver at start
    // only to pick the window's visual, which on a software-rendered display
    // (Xvfb, remote desktops) more than doubles the resident memory. A value
    // the user set is kept.
    setenv("GDK_GL", "disable", 0);
    wxApp::SetInstance(new AppBridge);
    return wxEntry(argc, argv);
}
