// The program itself, previewing COM1 until it is killed: the window as one of the benchmarks' readers.
//   window_preview   (needs a display and OMBRIX_DOSDEVICES with a board at com1)
// Built from the program's own entry and application object, so that what is
// measured starts up as the program does; this file only adds the clicks.
#include <wx/app.h>
#include <wx/module.h>
#include <wx/timer.h>
#include <wx/toplevel.h>

#include <memory>

#include "platform/ui/wx/UiInternal.h"
#include "res/resource.h"

namespace {

// Opens the port and starts the preview once the main dialog has painted, as
// the buttons would; the preview then runs inside this call until the
// process ends.
class Starter : public wxTimer {
public:
    void Notify() override {
        DialogWindow* window = nullptr;
        for (wxWindow* top : wxTopLevelWindows)
            if ((window = dynamic_cast<DialogWindow*>(top)) != nullptr) break;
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
    bool m_bound = false;
    bool m_painted = false;
};

// Started with the toolkit, before the program's dialog runs its loop.
class StarterModule : public wxModule {
public:
    bool OnInit() override {
        m_starter = std::make_unique<Starter>();
        m_starter->StartOnce(20);
        return true;
    }
    void OnExit() override { m_starter.reset(); }

private:
    std::unique_ptr<Starter> m_starter;
    wxDECLARE_DYNAMIC_CLASS(StarterModule);
};

wxIMPLEMENT_DYNAMIC_CLASS(StarterModule, wxModule);

}  // namespace
