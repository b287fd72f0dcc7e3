// Start and Stop Preview on the real window: the picture on the screen against the frames the board sent.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/eventfilter.h>

#include "tests/app/BoardDialog.h"

using namespace uitest;

namespace {

// Checks the preview by matching the picture on the screen to the frames the simulated board sent,
// while runs are started, stopped, broken off or ended with the dialog. ShownFrame gives the index
// of the sent frame now on the screen, negative if there is none, and the read-out is compared
// with that same frame. Most tests queue the same opening: port open, Start Preview, then a wait
// whose result stays in shownAtStart as the mark later frames must pass. The port has to be open
// before the start, or the run ends in the failure box.
class Preview : public BoardDialog {
protected:
    // The read-out as it should be for a frame.
    wxString ReadoutOf(int index) {
        // The index must be that of a frame already sent, as at() throws for others.
        const Expected e = ExpectedPicture(board->SentFrames().at(static_cast<std::size_t>(index)));
        return wxString::Format("Max= %d, Min= %d", e.maximum, e.minimum);
    }
    // The picture and the read-out on the screen are of one frame.
    bool ShowsOneFrame() {
        // Read once, so that the picture and the read-out are judged against the same index even
        // while frames keep coming.
        const int shown = ShownFrame();
        // The test for a negative index comes first: cast to size_t, -1 would become a huge index
        // in ReadoutOf.
        return shown >= 0 && Text(IDC_MINMAX) == ReadoutOf(shown);
    }
    bool BoxSaid(const char* text) {
        // Searches all boxes recorded so far, not just the latest, so waiting for a text that has
        // already appeared is met at once.
        return std::count(modal.boxTexts.begin(), modal.boxTexts.end(), wxString(text)) > 0;
    }
    void StartAndWaitForFrames() {
        // The wait's condition stores each index it reads, and the one that ends the wait stays:
        // readings of -1, -1, 0 leave shownAtStart at 0.
        script.Do("Start Preview", [&] { Click(IDC_START_PREVIEW); })
            .WaitFor("a frame of the board's on the screen", [&] { return (shownAtStart = ShownFrame()) >= 0; });
    }

    int shownAtStart = -1;
};

TEST_F(Preview, FramesAppearAsTheBoardSentThemAndStopKeepsTheLast) {
    // A board that takes its time over each request, so a picture stays on
    // the screen long enough to be looked at.
    BoardOptions options;
    options.paced = false;
    options.fault = BoardFault::Late;
    options.lateMs = 60;
    StartBoard(options);
    int last = -1;
    // The test must then close the box itself, which it does with Return once the box has the
    // keyboard.
    modal.answerBoxes = false;  // the box really shows, over the picture
    script.WaitFor("the dialog on screen", [&] { return Shown(); });
    OpenPort();
    StartAndWaitForFrames();
    // The port box serves as a sign of a new frame: each one is expected to write the port's "1"
    // back over the typed "9".
    script.WaitFor("later frames follow", [&] { return ShownFrame() > shownAtStart; })
        .Do("type into the port box", [&] { SetPortText("9"); })
        .WaitFor("the port box put back by the next frame",
                 [&] { return dynamic_cast<wxComboBox*>(Control(IDC_PORT_NUMBER))->GetValue() == "1"; })
        .Do("Stop Preview", [&] { Click(IDC_STOP_PREVIEW); })
        .WaitFor("the box on the screen",
                 [&] { return modal.shownBox != nullptr && Viewable(modal.shownBox); })
        .Do("give it the keyboard", [&] { FocusTopLevel(modal.shownBox); })
        .WaitFor("the box has the keyboard", [&] { return HasKeyboard(modal.shownBox); }, 3s)
        .Do("read it", [&] {
            EXPECT_TRUE(BoxSaid("Frame Preview Stopped."));
            EXPECT_EQ(modal.boxCaptions.back(), "window_test");
            // Index of the last frame sent, taken while the box is still open: with 12 frames sent
            // it is 11.
            last = board->SentFrames().size() - 1;
            Key("Return");
        })
        .WaitFor("the box closed", [&] { return modal.shownBox == nullptr; })
        .WaitFor("the last picture painted again where the box was", [&] { return ShowsOneFrame(); })
        .Do("nothing more was asked for or drawn",
            [&] {
                // With last at 11, the shown index may be 10 at most, and the board must have seen
                // exactly 12 requests, one for each frame.
                const int shown = ShownFrame();
                ASSERT_GE(shown, 0);
                // The frame that carried the stop is received, not shown.
                EXPECT_LT(shown, last);
                EXPECT_GE(shown, shownAtStart);
                EXPECT_EQ(board->RequestsSeen(), last + 1);
                // Forces a new paint with no run going, so the picture must come from what the
                // dialog kept.
                dlg.Invalidate();
            })
        .WaitFor("still there after a repaint", [&] { return ShowsOneFrame(); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    EXPECT_EQ(modal.boxTexts.size(), 1u);
}

TEST_F(Preview, AShortLineEndsWithFailureAndKeepsThePortAndThePicture) {
    BoardOptions options;
    options.paced = false;
    options.fault = BoardFault::ShortLine;
    // Frames 0, 1 and 2 arrive whole before the fault, which is why index 2 must be the one left
    // on the screen.
    options.afterFrames = 3;
    StartBoard(options);
    script.WaitFor("the dialog on screen", [&] { return Shown(); });
    OpenPort();
    script.Do("Start Preview", [&] { Click(IDC_START_PREVIEW); })
        .WaitFor("the failure box", [&] { return BoxSaid("Data Acquisition Failure."); })
        .WaitFor("the last whole frame on the screen, with its read-out",
                 [&] { return ShownFrame() == 2 && Text(IDC_MINMAX) == ReadoutOf(2); })
        .Do("the port still open", [&] {
            // A failed run neither closes the port nor touches the status line or the mark.
            EXPECT_EQ(Text(IDC_STATUS), "COM Port open successful.");
            EXPECT_TRUE(MarkShows(IDB_PORT_OPEN));
        })
        .Do("OK", [&] { Click(IDOK); });
    EXPECT_EQ(script.RunModal(dlg), IDOK);
    EXPECT_EQ(modal.boxTexts.size(), 1u);
}

TEST_F(Preview, CloseComPortDuringARunEndsItWithFailure) {
    script.WaitFor("the dialog on screen", [&] { return Shown(); });
    OpenPort();
    StartAndWaitForFrames();
    // Taking the port away counts as a failure of the run, not as a stop, so the failure text is
    // awaited here.
    script.Do("Close COM Port", [&] { Click(IDC_CLOSE_PORT); })
        .WaitFor("the failure box", [&] { return BoxSaid("Data Acquisition Failure."); })
        .WaitFor("the port closed, with the cross",
                 [&] { return Text(IDC_STATUS) == "Serial Port Closed." && MarkShows(IDB_PORT_CLOSED); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    // Exactly one box: the run must not report a stop as well.
    EXPECT_EQ(modal.boxTexts.size(), 1u);
}

TEST_F(Preview, StartWhileRunningIsIgnoredAndStopBeforeStartDoesNotCarryOver) {
    // The early Stop and the Start without a port come before the real run. If the stop were
    // remembered, that run would end by itself and later frames would not follow.
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("count Start clicks", [&] { CountClicks(IDC_START_PREVIEW); })
        .Do("Stop Preview with nothing running", [&] { Click(IDC_STOP_PREVIEW); })
        .Do("Start Preview with no port", [&] { Click(IDC_START_PREVIEW); })
        .WaitFor("the failure box", [&] { return BoxSaid("Data Acquisition Failure."); });
    OpenPort();
    StartAndWaitForFrames();
    // This is the third click counted: the first had no port and the second started the run.
    // Frames that still follow show that the run was not disturbed.
    script.Do("Start Preview again", [&] { Click(IDC_START_PREVIEW); })
        .WaitFor("the second click taken", [&] { return clicks[IDC_START_PREVIEW] == 3; })
        .WaitFor("frames still coming", [&] { return ShownFrame() > shownAtStart; })
        .Do("Stop Preview", [&] { Click(IDC_STOP_PREVIEW); })
        .WaitFor("the stop box", [&] { return BoxSaid("Frame Preview Stopped."); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    // The whole list in order, so a box raised by the ignored Start would show up here.
    EXPECT_EQ(modal.boxTexts, (std::vector<wxString>{"Data Acquisition Failure.", "Frame Preview Stopped."}));
}

// Counts the key releases the window has handled, of one key.
class KeyUps : public wxEventFilter {
public:
    // The filter is registered under this object's address and sees events of the whole program,
    // so it must be removed before the object goes, as the destructor does.
    explicit KeyUps(int key) : m_key(key) { wxEvtHandler::AddFilter(this); }
    ~KeyUps() override { wxEvtHandler::RemoveFilter(this); }
    int count = 0;
    int FilterEvent(wxEvent& event) override {
        // The type is tested first because the cast is valid only for key events.
        if (event.GetEventType() == wxEVT_KEY_UP && static_cast<wxKeyEvent&>(event).GetKeyCode() == m_key) ++count;
        // Event_Skip lets the event go on to its normal handlers, so counting does not change what
        // the key does.
        return Event_Skip;
    }

private:
    int m_key;
};

struct RunKeyCase {
    const char* name;
    int focus;
    // The key as Key() takes it, while keyCode is the same key as wxWidgets reports its release:
    // "shift+Tab" is counted as WXK_TAB.
    const char* key;
    int keyCode;
};

class PreviewKeys : public Preview, public ::testing::WithParamInterface<RunKeyCase> {
protected:
    // The focus may lie on a window inside a control, so this climbs to the direct child of the
    // dialog and compares that one's id. No focus, or focus outside the dialog's children, gives
    // false.
    bool FocusIs(int id) {
        for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent())
            if (w->GetParent() == WindowOf(dlg.m_hWnd)) return w->GetId() == id;
        return false;
    }
    void FocusOn(int id) {
        // The id is captured by value because the steps run after this method has returned, when
        // its parameter is gone.
        script.Do("focus the control", [&, id] { Control(id)->SetFocus(); })
            .WaitFor("the focus there", [&, id] { return FocusIs(id); }, 3s);
    }
};

TEST_P(PreviewKeys, DuringARunTheKeyIsNoDialogKeyAndSpaceStillPressesAButton) {
    const RunKeyCase c = GetParam();
    const int buttons[] = {IDOK, IDCANCEL, IDC_OPEN_PORT, IDC_CLOSE_PORT, IDC_START_PREVIEW, IDC_STOP_PREVIEW};
    // Releases are counted because a key's release follows its press: once it is seen, the press
    // has been through the window too.
    KeyUps released(c.keyCode);
    // Frame count noted after the key. With 8 sent, indexes 0 to 7 exist, so a shown index of 8 or
    // more is a frame sent later, and the run outlived the key.
    std::size_t sentAtKey = 0;
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("count the clicks", [&] {
            for (int id : buttons) CountClicks(id);
        });
    OpenPort();
    StartAndWaitForFrames();
    script.Do("give the window the keyboard", [&] { FocusTopLevel(WindowOf(dlg.m_hWnd)); })
        .WaitFor("the window has the keyboard", [&] { return HasKeyboard(WindowOf(dlg.m_hWnd)); }, 3s);
    FocusOn(c.focus);
    std::map<int, int> clicksBefore;
    // Open and Start have already been clicked, so the counts are copied just before the key and
    // compared as a whole afterwards; a press of any counted button would differ.
    script.Do("press the key", [&] {
            clicksBefore = clicks;
            Key(c.key);
        })
        .WaitFor("the key handled", [&] { return released.count > 0; })
        .Do("note the frames sent", [&] { sentAtKey = board->SentFrames().size(); })
        .WaitFor("a later frame drawn", [&] { return ShownFrame() >= static_cast<int>(sentAtKey); })
        .Do("nothing pressed, ended or moved", [&] {
            EXPECT_TRUE(FocusIs(c.focus));
            EXPECT_EQ(clicks, clicksBefore);
            EXPECT_TRUE(modal.boxTexts.empty());
        });
    // Space acts on the focused control, so the focus has to be on Stop Preview whatever the case
    // began with.
    FocusOn(IDC_STOP_PREVIEW);
    script.Do("Space", [] { Key("space"); })
        .WaitFor("the stop box", [&] { return BoxSaid("Frame Preview Stopped."); })
        .Do("Escape, now a dialog key again", [] { Key("Escape"); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    // The one click comes from Space; the case's own key must not have added another.
    EXPECT_EQ(clicks[IDC_STOP_PREVIEW], 1);
    // Escape ended the dialog with IDCANCEL without a click event from the Cancel button.
    EXPECT_EQ(clicks[IDCANCEL], 0);
    EXPECT_EQ(modal.boxTexts, std::vector<wxString>{"Frame Preview Stopped."});
}

INSTANTIATE_TEST_SUITE_P(
    Keys, PreviewKeys,
    ::testing::Values(RunKeyCase{"EscapeOnStop", IDC_STOP_PREVIEW, "Escape", WXK_ESCAPE},
                      RunKeyCase{"EscapeInPortBox", IDC_PORT_NUMBER, "Escape", WXK_ESCAPE},
                      RunKeyCase{"EnterOnStop", IDC_STOP_PREVIEW, "Return", WXK_RETURN},
                      RunKeyCase{"EnterInPortBox", IDC_PORT_NUMBER, "Return", WXK_RETURN},
                      RunKeyCase{"TabOnStop", IDC_STOP_PREVIEW, "Tab", WXK_TAB},
                      RunKeyCase{"ShiftTabInPortBox", IDC_PORT_NUMBER, "shift+Tab", WXK_TAB},
                      RunKeyCase{"UpOnStop", IDC_STOP_PREVIEW, "Up", WXK_UP}),
    [](const ::testing::TestParamInfo<RunKeyCase>& info) { return std::string(info.param.name); });

// The unnamed namespace keeps this apart from the struct of the same name in port_test.cpp.
struct EndCase {
    const char* name;
    int button;  // 0: the close box
    INT_PTR result;
};

class PreviewEnding : public Preview, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PreviewEnding, EndingTheDialogDuringARunEndsBothWithoutABox) {
    const EndCase c = GetParam();
    script.WaitFor("the dialog on screen", [&] { return Shown(); });
    OpenPort();
    StartAndWaitForFrames();
    script.Do(c.name, [&] {
        // 0 is no control's id here but selects Close() on the window, which must give the same
        // result as Cancel.
        if (c.button != 0)
            Click(c.button);
        else
            WindowOf(dlg.m_hWnd)->Close();
    });
    EXPECT_EQ(script.RunModal(dlg), c.result);
    // Neither the stop text nor the failure text may appear when the run ends together with the
    // dialog.
    EXPECT_TRUE(modal.boxTexts.empty());
}

INSTANTIATE_TEST_SUITE_P(Buttons, PreviewEnding,
                         ::testing::Values(EndCase{"Ok", IDOK, IDOK}, EndCase{"Cancel", IDCANCEL, IDCANCEL},
                                           EndCase{"CloseBox", 0, IDCANCEL}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
