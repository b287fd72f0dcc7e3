// The main dialog previewing COM1 until it is killed: the window as one of the link benchmark's readers.
//   window_preview   (needs a display and OMBRIX_DOSDEVICES with a board at com1)
#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <cstdio>

#include "app/OmbrixDlg.h"
#include "platform/ui/wx/UiInternal.h"

namespace {

// Opens the port and starts the preview once the dialog has painted, as the
// buttons would; the preview then runs inside this call until the process ends.
class Starter : public wxTimer {
public:
    explicit Starter(COmbrixDlg& dlg) : m_dlg(dlg) {}
    void Notify() override {
        auto* window = dynamic_cast<DialogWindow*>(WindowOf(m_dlg.m_hWnd));
        if (window == nullptr || !window->IsShownOnScreen()) {
            StartOnce(20);
            return;
        }
        if (!m_bound) {
            window->GetEventHandler()->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
                m_painted = true;
                e.Skip();
            });
            window->Refresh();
            m_bound = true;
        }
        // Started before the dialog's first paint, the toolkit would not
        // paint it at all while the preview runs.
        if (!m_painted) {
            StartOnce(20);
            return;
        }
        window->SendCommand(IDC_OPEN_PORT);
        window->SendCommand(IDC_START_PREVIEW);
    }

private:
    COmbrixDlg& m_dlg;
    bool m_bound = false;
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "window_preview: needs a display\n");
        return 2;
    }
    {
        COmbrixDlg dlg;
        Starter starter(dlg);
        starter.StartOnce(20);
        dlg.DoModal();
    }
    wxEntryCleanup();
    return 0;
}
