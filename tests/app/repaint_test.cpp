// What a frame repaints: the picture and the controls whose text it changed, not the whole dialog; and what
// every control and the picture show after a real expose of the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/combobox.h>
#include <wx/frame.h>

#include "tests/app/BoardDialog.h"

using namespace uitest;

namespace {

class Repaint : public BoardDialog {
protected:
    // A board that takes its time over each request, so that what a frame
    // showed stays on the screen long enough to be looked at, and still
    // answers well within the loop's silence limit.
    void SlowBoard(int lateMs) {
        BoardOptions options;
        options.paced = false;
        options.fault = BoardFault::Late;
        options.lateMs = lateMs;
        StartBoard(options);
    }
    std::size_t Sent() { return board->SentFrames().size(); }
    wxString ReadoutOf(int index) {
        const Expected e = ExpectedPicture(board->SentFrames().at(static_cast<std::size_t>(index)));
        return wxString::Format("Max= %d, Min= %d", e.maximum, e.minimum);
    }
    // The toolkit asked to repaint the whole dialog, every control in it,
    // and that paint done.
    void RepaintWhole(const char* why) {
        script.Do(std::string("repaint the whole window: ") + why, [&] {
                  wholePainted = false;
                  WindowOf(dlg.m_hWnd)->Refresh();
              })
            .WaitFor("that paint done", [&] { return wholePainted; });
    }
    void WatchWholePaints() {
        WindowOf(dlg.m_hWnd)->GetEventHandler()->Bind(wxEVT_PAINT, [this](wxPaintEvent& e) {
            const wxSize size = WindowOf(dlg.m_hWnd)->GetClientSize();
            if (WindowOf(dlg.m_hWnd)->GetUpdateRegion().Contains(wxRect(size)) == wxInRegion) wholePainted = true;
            e.Skip();
        });
    }

    bool wholePainted = false;
};

// GTK's draw signal of a control: how often the toolkit has painted it.
void CountDraws(wxWindow* control, int* count) {
    g_signal_connect(control->GetHandle(), "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer n) -> gboolean {
                         ++*static_cast<int*>(n);
                         return FALSE;
                     }),
                     count);
}

TEST_F(Repaint, AFramePaintsThePictureAndTheReadOutAndNoOtherControl) {
    SlowBoard(60);
    // Controls a frame leaves as they are, and the pointer has not been on
    // (a button it left is painted as its highlight fades); and the
    // read-out, which a frame changes.
    const std::vector<int> untouched = {IDOK, IDCANCEL, IDC_CLOSE_PORT, IDC_STOP_PREVIEW, IDC_STATUS};
    std::map<int, int> draws;
    int readoutDraws = 0;
    std::size_t firstFrame = 0;
    std::string before;
    bool idle = false;
    int windowPaints = 0, paintsWhenIdle = 0;
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("count the window's paints", [&] { CountDraws(WindowOf(dlg.m_hWnd), &windowPaints); });
    OpenPort();
    script.Do("Start Preview", [&] { Click(IDC_START_PREVIEW); })
        .WaitFor("a frame of the board's on the screen", [&] { return ShownFrame() >= 0; })
        // Starting a run changes which controls are enabled, and the toolkit
        // may lay the dialog out and repaint it all once for that, in its idle
        // time: the count starts when that idle work is done and painted.
        .Do("let the toolkit go idle", [&] {
            g_idle_add_full(G_PRIORITY_LOW, +[](gpointer done) -> gboolean {
                *static_cast<bool*>(done) = true;
                return G_SOURCE_REMOVE;
            }, &idle, nullptr);
        })
        .WaitFor("the toolkit idle", [&] { return idle; })
        .Do("note the window's paints", [&] { paintsWhenIdle = windowPaints; })
        .WaitFor("the window painted since", [&] { return windowPaints > paintsWhenIdle; })
        .Do("count the controls' paints from here", [&] {
            for (int id : untouched) CountDraws(Control(id), &draws[id]);
            CountDraws(Control(IDC_MINMAX), &readoutDraws);
            firstFrame = Sent();
        })
        .WaitFor("five frames more shown", [&] { return Sent() >= firstFrame + 5 && ShownFrame() >= 0; })
        .Do("Stop Preview", [&] {
            for (int id : untouched) EXPECT_EQ(draws[id], 0) << "control " << id << " was painted again";
            EXPECT_GE(readoutDraws, 1);
            Click(IDC_STOP_PREVIEW);
        })
        .WaitFor("the stop box", [&] { return !modal.boxTexts.empty(); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

// The order in which a control's text was set and the control painted.
struct Painted {
    int sequence = 0;
    int setAt = 0;
    int drawnAt = 0;
    bool Since() const { return setAt > 0 && drawnAt > setAt; }
};

void WatchTextAndPaints(GtkWidget* widget, const char* textProperty, Painted* p) {
    const std::string signal = std::string("notify::") + textProperty;
    g_signal_connect(widget, signal.c_str(), G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* painted = static_cast<Painted*>(data);
                         painted->setAt = ++painted->sequence;
                     }),
                     p);
    g_signal_connect(widget, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                         auto* painted = static_cast<Painted*>(data);
                         painted->drawnAt = ++painted->sequence;
                         return FALSE;
                     }),
                     p);
}

TEST_F(Repaint, TheReadOutAndThePortBoxShowTheirNewTextAsAWholeRepaintDraws) {
    SlowBoard(60);
    Painted readoutPainted, portPainted;
    wxImage readout, portBox;
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("watch the whole window's paints, and the read-out's and the port box's", [&] {
            WatchWholePaints();
            WatchTextAndPaints(Control(IDC_MINMAX)->GetHandle(), "label", &readoutPainted);
            auto* combo = dynamic_cast<wxComboBox*>(Control(IDC_PORT_NUMBER));
            WatchTextAndPaints(gtk_bin_get_child(GTK_BIN(combo->GetHandle())), "text", &portPainted);
        });
    OpenPort();
    script.Do("Start Preview", [&] { Click(IDC_START_PREVIEW); })
        .WaitFor("a frame on the screen", [&] { return ShownFrame() >= 0; })
        .Do("type into the port box", [&] { SetPortText("9"); })
        .WaitFor("the port box put back by the next frame",
                 [&] { return dynamic_cast<wxComboBox*>(Control(IDC_PORT_NUMBER))->GetValue() == "1"; })
        .Do("Stop Preview", [&] { Click(IDC_STOP_PREVIEW); })
        .WaitFor("the stop box answered", [&] { return !modal.boxTexts.empty(); })
        .WaitFor("the read-out and the port box painted since their text last changed",
                 [&] { return readoutPainted.Since() && portPainted.Since(); })
        .Do("look at them", [&] {
            const int shown = ShownFrame();
            ASSERT_GE(shown, 0);
            EXPECT_EQ(Text(IDC_MINMAX), ReadoutOf(shown));
            readout = Grab(ScreenRect(Control(IDC_MINMAX)));
            portBox = Grab(ScreenRect(Control(IDC_PORT_NUMBER)));
        });
    RepaintWhole("what the toolkit draws itself");
    script.Do("the same pixels", [&] {
              EXPECT_TRUE(SameImage(readout, Grab(ScreenRect(Control(IDC_MINMAX)))));
              EXPECT_TRUE(SameImage(portBox, Grab(ScreenRect(Control(IDC_PORT_NUMBER)))));
          })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

// An X11 client's windows are exposed by the display server; a compositor keeps a client's pictures itself
// (and places its windows), so this one runs on X11 only.
TEST_F(Repaint, ThePictureAndTheControlsSurviveAnExpose) {
    SlowBoard(60);
    int last = -1;
    wxImage readout, portBox;
    std::unique_ptr<wxFrame> cover;
    // The picture of the last frame, and the controls as the toolkit drew them whole.
    auto asBefore = [&] {
        return ShownFrame() == last && SameImage(Grab(ScreenRect(Control(IDC_MINMAX))), readout) &&
               SameImage(Grab(ScreenRect(Control(IDC_PORT_NUMBER))), portBox);
    };
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("watch the whole window's paints", [&] { WatchWholePaints(); });
    OpenPort();
    script.Do("Start Preview", [&] { Click(IDC_START_PREVIEW); })
        .WaitFor("a few frames on the screen", [&] { return ShownFrame() >= 3; })
        .Do("Stop Preview", [&] { Click(IDC_STOP_PREVIEW); })
        .WaitFor("the stop box answered, the last picture still there",
                 [&] { return !modal.boxTexts.empty() && (last = ShownFrame()) >= 0; });
    RepaintWhole("the dialog as the toolkit draws it");
    script.Do("keep the controls' pixels", [&] {
              readout = Grab(ScreenRect(Control(IDC_MINMAX)));
              portBox = Grab(ScreenRect(Control(IDC_PORT_NUMBER)));
          })
        .Do("cover it with a window of another", [&] {
            const wxRect r = WindowOf(dlg.m_hWnd)->GetScreenRect();
            cover = std::make_unique<wxFrame>(nullptr, wxID_ANY, "cover", r.GetPosition(), r.GetSize(), wxBORDER_NONE);
            cover->SetBackgroundColour(*wxRED);
            cover->Show();
        })
        .WaitFor("the cover on the screen", [&] { return Viewable(cover.get()) && ShownFrame() < 0; })
        .Do("take the cover away", [&] { cover.release()->Destroy(); })
        .WaitFor("the picture and the controls back as they were", asBefore)
        // Below wxWidgets, whose Hide would end the modal dialog.
        .Do("unmap the dialog", [&] { gtk_widget_hide(WindowOf(dlg.m_hWnd)->GetHandle()); })
        .WaitFor("gone from the screen", [&] { return !Viewable(WindowOf(dlg.m_hWnd)); })
        .Do("map it again", [&] { gtk_widget_show(WindowOf(dlg.m_hWnd)->GetHandle()); })
        .WaitFor("the picture and the controls back", [&] { return Viewable(WindowOf(dlg.m_hWnd)) && asBefore(); })
        .Do("move the dialog", [&] { WindowOf(dlg.m_hWnd)->Move(WindowOf(dlg.m_hWnd)->GetPosition() + wxPoint(40, 30)); })
        .WaitFor("the picture and the controls at the new place", asBefore)
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

}  // namespace
