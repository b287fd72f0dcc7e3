// The program's entry: starts the toolkit and hands over to the application object.
#include <wx/app.h>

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
    wxApp::SetInstance(new AppBridge);
    return wxEntry(argc, argv);
}
