// Driving real dialogs in tests: scripted steps from a timer, X input, screen grabs, message boxes.
#pragma once

#include <wx/dialog.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "platform/ui/wx/WxAccess.h"
#include "res/Resources.h"
#include "res/Resources.h"

namespace uitest {

using namespace std::chrono_literals;

// Steps run one after another from a timer, inside whatever loop is
// dispatching at the time (the dialog's own, a preview run's, a message
// box's), so the steps never block and never run a loop themselves. A step
// waits for its condition with a deadline; a step that times out fails the
// test and the script then cancels every open dialog.
class Script {
public:
    Script& Do(std::string what, std::function<void()> action);
    Script& WaitFor(std::string what, std::function<bool()> condition,
                    std::chrono::milliseconds limit = 10s);

    // Runs the dialog modally with the script driving it. The script must
    // end it (or it is cancelled once the steps are done).
    INT_PTR RunModal(CDialog& dialog);
    // The same around any call that runs dialogs of its own.
    INT_PTR Run(const std::function<INT_PTR()>& body);

private:
    struct Step {
        std::string what;
        std::function<void()> action;
        std::function<bool()> condition;
        std::chrono::milliseconds limit;
    };
    class Ticker;
    void Tick();

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    bool m_waiting = false;
    bool m_failed = false;
    bool m_inTick = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_lastCancel;
};

// Records every message box and dialog shown; answers message boxes with OK
// at once unless told to let them show.
class ModalRecorder : public wxModalDialogHook {
public:
    ModalRecorder() { Register(); }
    ~ModalRecorder() override { Unregister(); }

    bool answerBoxes = true;
    // What a box asking Yes or No is answered with, when boxes are answered.
    int questionAnswer = wxID_NO;
    std::vector<wxString> boxTexts;
    std::vector<long> boxStyles;
    std::vector<wxString> boxCaptions;
    std::vector<wxImage> boxIcons;               // the picture beside the text of each box left to show
    wxDialog* shownBox = nullptr;                // a box left to show, while it shows
    std::vector<wxDialog*> dialogsOpen;          // dialogs of ours now running
    // File choosers are answered at once: with this path and OK, or, when it
    // is empty, with Cancel. Each one asked is recorded.
    wxString fileAnswer;
    struct FileChooser {
        wxString name;     // the name it offered
        wxString wildcard;
        long style;
    };
    std::vector<FileChooser> fileChoosers;

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    wxDialog* m_boxEntered = nullptr;
};

// X input through xdotool (XTest): real pointer and keyboard events. The windows are on the X display itself,
// or clients of a Wayland compositor (Weston) whose window is on it (OnWayland), whose pointer and keyboard
// are the X display's. Screen points here are the X screen's.
void RunProgram(const std::vector<std::string>& argv);
void ClickAt(wxPoint screen, int button = 1);
void ClickAt(wxWindow* window, wxPoint client, int button = 1);
void ClickWindow(wxWindow* window, int button = 1);  // its centre
void Key(const std::string& keys);
// Gives the keyboard focus to the top-level window (no window manager does); on Wayland it may come only
// after the step, when HasKeyboard says so.
void FocusTopLevel(wxWindow* topLevel);
bool HasKeyboard(wxWindow* topLevel);
unsigned long XidOf(wxWindow* topLevel);
// Mapped on the X server itself (GTK may not have sent the request yet when it
// says the window is shown).
bool Viewable(wxWindow* topLevel);
// The window's title as the X server holds it for a window manager to show.
wxString TitleOnServer(wxWindow* topLevel);

// The pointer is over the top-level window as the toolkit knows it. On Wayland a compositor's window hears
// of the pointer only once it comes in, and a click before then is lost: when the window has not had it yet,
// this moves the pointer in from the strip beside the compositor's window and says no, to be asked again.
// Always so on X11.
bool PointerIn(wxWindow* topLevel);

// The top-level window is on the screen and takes a click now: shown, mapped on the server, and the pointer over
// it as the toolkit knows it (null: not yet made).
bool ShownOnScreen(wxWindow* topLevel);

// The toolkit runs on a Wayland display.
bool OnWayland();
// Where the compositor shows the top-level window's surface on the X screen, once it shows it (Wayland).
std::optional<wxPoint> PlacedAt(wxWindow* topLevel);

// Pixels now on the screen.
wxImage Grab(const wxRect& screenRect);

// The frame as the operator should see it: colour-map entries stretched
// over the frame's range, each pixel a 6 x 6 block. Computed here on its own.
struct Expected {
    wxImage picture;  // 480 x 360
    int maximum;
    int minimum;
};
Expected ExpectedPicture(const FrameBuffer& frame);
bool SameImage(const wxImage& a, const wxImage& b);
// The index of the frame among `frames` that the picture shows, or -1.
int MatchFrame(const wxImage& shown, const std::vector<FrameBuffer>& frames);

// The main dialog's controls by id while it runs.
wxWindow* Control(CDialog& dialog, int id);
wxString TextOf(CDialog& dialog, int id);
wxRect ScreenRect(wxWindow* window);
wxPoint ScreenPoint(wxWindow* window, wxPoint client);

// A bitmap resource as the layer shows it, for comparing with the screen.
wxImage ResourceImage(int bitmapId);

}  // namespace uitest
