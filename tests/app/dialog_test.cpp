// The main dialog on screen: first look, layout, keyboard, system menu, About box, minimised icon.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/display.h>
#include <wx/menu.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>

#include "app/Ombrix.h"
#include "app/OmbrixDlg.h"
#include "tests/app/UiTest.h"

using namespace uitest;

namespace {

// Drives the real main dialog on screen and checks its look, layout, keyboard, menus and minimised
// state. Each test queues steps in the script, then calls RunModal, which blocks while a timer
// runs those steps inside whichever loop is dispatching. Nothing in a step happens while the test
// body is still queuing, so locals the steps share by reference are filled in only during
// RunModal. A step of the test has to end the dialog, and the value RunModal returns shows how it
// ended. Every test gets a fresh recorder, script and dialog.
class MainDialog : public ::testing::Test {
protected:
    // Polled from the very first step, when the dialog may not have a window yet; ShownOnScreen
    // takes null as not shown.
    bool Shown() { return ShownOnScreen(WindowOf(dlg.m_hWnd)); }
    // Climbs from the window that has the focus to the ancestor sitting directly in the dialog, so
    // focus on an inner part of a compound control counts as focus on that control. Gives null
    // when the focus is nowhere or outside the dialog's children.
    wxWindow* Focused() {
        for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent())
            if (w->GetParent() == WindowOf(dlg.m_hWnd)) return w;
        return nullptr;
    }
    // False when nothing has the focus, so it can be polled while the focus is still on its way.
    bool FocusIs(int id) { return Focused() != nullptr && Focused()->GetId() == id; }
    wxPoint ClientToScreen(wxPoint p) { return WindowOf(dlg.m_hWnd)->ClientToScreen(p); }

    // Declared before the dialog, so its hook is registered before the dialog is constructed and
    // removed only after the dialog is destroyed.
    ModalRecorder modal;
    Script script;
    COmbrixDlg dlg;
};

// Exact match on packed RGB bytes, with no tolerance. An invalid image counts as a mismatch, so a
// failed grab cannot pass.
bool AllPixels(const wxImage& image, unsigned char r, unsigned char g, unsigned char b) {
    if (!image.IsOk()) return false;
    const unsigned char* p = image.GetData();
    for (int i = 0; i < image.GetWidth() * image.GetHeight(); ++i, p += 3)
        if (p[0] != r || p[1] != g || p[2] != b) return false;
    return true;
}

TEST_F(MainDialog, FirstShownCentredWithItsStartState) {
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("look at it",
            [&] {
                auto* top = dynamic_cast<wxTopLevelWindow*>(WindowOf(dlg.m_hWnd));
                EXPECT_EQ(top->GetTitle(), "Ombrix");
                const wxRect r = top->GetScreenRect();
                const wxRect screen = wxDisplay(0u).GetGeometry();
                // Centres are compared as doubles with a pixel to spare, because an odd difference
                // cannot be halved: a 501 wide dialog on a 1024 wide screen belongs at 261.5, and
                // at 261 its centre is 511.5 against 512.
                EXPECT_NEAR(r.x + r.width / 2.0, screen.x + screen.width / 2.0, 1.0);
                EXPECT_NEAR(r.y + r.height / 2.0, screen.y + screen.height / 2.0, 1.0);
                EXPECT_EQ(TextOf(dlg, IDC_STATUS), "");
                EXPECT_EQ(TextOf(dlg, IDC_MINMAX), "");
                auto* combo = dynamic_cast<wxComboBox*>(Control(dlg, IDC_PORT_NUMBER));
                // An assertion that fails here leaves only this step; the script goes on to the
                // later ones, so Cancel still ends the dialog.
                ASSERT_NE(combo, nullptr);
                EXPECT_EQ(combo->GetValue(), "1");
                // The value alone could be typed text; the selection shows that it is the first
                // list entry.
                EXPECT_EQ(combo->GetSelection(), 0);
                std::vector<wxString> entries, numbers;
                for (unsigned i = 0; i < combo->GetCount(); ++i) entries.push_back(combo->GetString(i));
                for (int n = 1; n <= 16; ++n) numbers.push_back(wxString::Format("%d", n));
                EXPECT_EQ(entries, numbers);
                EXPECT_EQ(Control(dlg, IDC_PREVIEW)->GetSize(), wxSize(80, 60));
                EXPECT_EQ(Control(dlg, IDC_PORT_STATE)->GetSize(), wxSize(38, 36));
            })
        .WaitFor("the cross as port mark and the red field on the screen",
                 [&] {
                     // Polled rather than checked once, since a window can be mapped before its
                     // controls have been painted.
                     return SameImage(Grab(ScreenRect(Control(dlg, IDC_PORT_STATE))), ResourceImage(IDB_PORT_CLOSED)) &&
                            AllPixels(Grab(ScreenRect(Control(dlg, IDC_PREVIEW))), 255, 0, 0);
                 })
        .Do("give the window the keyboard", [&] { FocusTopLevel(WindowOf(dlg.m_hWnd)); })
        .WaitFor("the focus on OK", [&] { return FocusIs(IDOK); }, 3s)
        .Do("Cancel", [&] { ClickWindow(Control(dlg, IDCANCEL)); });
    // Blocks until the Cancel click at the end of the script has closed the dialog.
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    EXPECT_TRUE(modal.boxTexts.empty());
}

TEST_F(MainDialog, ControlsSitAtTheirTemplatePositionsAndStayOnResize) {
    const res::DialogTemplate* t = res::FindDialog(IDD_MAIN_DIALOG);
    ASSERT_NE(t, nullptr);
    std::vector<wxRect> before;
    wxSize client;
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("compare with the template",
            [&] {
                // wxWidgets' own conversion of dialog units, from the same font.
                EXPECT_NEAR(WindowOf(dlg.m_hWnd)->GetClientSize().x, WindowOf(dlg.m_hWnd)->ConvertDialogToPixels(wxSize(t->cx, 0)).x, 1);
                EXPECT_NEAR(WindowOf(dlg.m_hWnd)->GetClientSize().y, WindowOf(dlg.m_hWnd)->ConvertDialogToPixels(wxSize(0, t->cy)).y, 1);
                // Children are paired with template entries purely by position, so this also
                // requires the controls to be created in template order.
                const auto& children = WindowOf(dlg.m_hWnd)->GetChildren();
                // Must hold before the loop, which indexes the template's controls once per child.
                ASSERT_EQ(children.size(), t->controls.size());
                std::size_t i = 0;
                for (wxWindow* child : children) {
                    const res::ControlTemplate& c = t->controls[i++];
                    SCOPED_TRACE(c.text && *c.text ? c.text : "control " + std::to_string(c.id));
                    // Entries with a zero or negative id have none of their own to compare; they
                    // are still checked for position.
                    if (c.id > 0) {
                        EXPECT_EQ(child->GetId(), c.id);
                    }
                    // Dialog units depend on the dialog's font, so the expected place is converted
                    // through the dialog itself; one pixel is allowed for rounding.
                    const wxPoint pos = WindowOf(dlg.m_hWnd)->ConvertDialogToPixels(wxPoint(c.x, c.y));
                    EXPECT_NEAR(child->GetPosition().x, pos.x, 1);
                    EXPECT_NEAR(child->GetPosition().y, pos.y, 1);
                    // Bitmaps and icons are checked for position only, as a picture has a size in
                    // pixels that does not follow dialog units.
                    if (c.kind != res::ControlKind::StaticBitmap && c.kind != res::ControlKind::StaticIcon) {
                        const wxSize size = WindowOf(dlg.m_hWnd)->ConvertDialogToPixels(wxSize(c.cx, c.cy));
                        EXPECT_NEAR(child->GetSize().x, size.x, 1);
                        EXPECT_NEAR(child->GetSize().y, size.y, 1);
                    }
                    // Kept for the step after the resize, which expects the very same rectangles
                    // in the same order.
                    before.push_back(child->GetRect());
                }
            })
        .Do("make the window larger",
            [&] {
                // Recorded just before the resize; the next wait needs it to tell when the larger
                // size has arrived.
                client = WindowOf(dlg.m_hWnd)->GetClientSize();
                // Grows the outer size by a difference, so the client area should grow by the same
                // 90 x 70 whatever the borders take. The resize may take effect later, hence the
                // separate wait.
                WindowOf(dlg.m_hWnd)->SetSize(WindowOf(dlg.m_hWnd)->GetSize() + wxSize(90, 70));
            })
        .WaitFor("the new size", [&] { return WindowOf(dlg.m_hWnd)->GetClientSize().x >= client.x + 90; })
        .Do("nothing moved",
            [&] {
                std::vector<wxRect> after;
                for (wxWindow* child : WindowOf(dlg.m_hWnd)->GetChildren()) after.push_back(child->GetRect());
                EXPECT_EQ(after, before);
            })
        .Do("Cancel", [&] { ClickWindow(Control(dlg, IDCANCEL)); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

TEST_F(MainDialog, FitsASmallLaptopScreenInTheTemplatesFont) {
    const res::DialogTemplate* t = res::FindDialog(IDD_MAIN_DIALOG);
    ASSERT_NE(t, nullptr);
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("measure it",
            [&] {
                // The desktop's family at the template's points, in the
                // dialog and in every control.
                const wxFont desktop = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
                // The dialog itself comes first, then its direct children, so one loop checks the
                // font of them all.
                std::vector<wxWindow*> windows{WindowOf(dlg.m_hWnd)};
                for (wxWindow* child : WindowOf(dlg.m_hWnd)->GetChildren()) windows.push_back(child);
                for (wxWindow* w : windows) {
                    SCOPED_TRACE(w->GetName().ToStdString());
                    // The two halves of the font have different sources: the size comes from the
                    // template, the family from the desktop.
                    EXPECT_EQ(w->GetFont().GetPointSize(), t->fontPoints);
                    EXPECT_EQ(w->GetFont().GetFaceName(), desktop.GetFaceName());
                }
                // A 1366 x 768 screen with room for a title bar and a panel,
                // at the desktop's default scaling (this display's).
                const wxSize size = WindowOf(dlg.m_hWnd)->GetSize();
                // Only for the test's log. A dialog unit is a quarter of the base width and an
                // eighth of the base height, so a base width of 10 makes 4 units 10 pixels wide.
                std::printf("main dialog %d x %d pixels, a dialog unit %d/4 x %d/8\n", size.x, size.y,
                            DialogBaseUnits(dlg.m_hWnd).x, DialogBaseUnits(dlg.m_hWnd).y);
                EXPECT_LE(size.x, 1366);
                // Leaves 68 of the screen's 768 rows for the title bar and panel.
                EXPECT_LE(size.y, 700);
                // The picture is drawn in pixels, whatever the units.
                EXPECT_EQ(Control(dlg, IDC_PREVIEW)->GetSize(), wxSize(80, 60));
            })
        .Do("Cancel", [&] { ClickWindow(Control(dlg, IDCANCEL)); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

TEST_F(MainDialog, TabFollowsTheTemplateOrder) {
    // Starts with the control after OK, where the focus begins, and ends on OK again, so eight
    // Tabs go once round the whole cycle.
    const int order[] = {IDCANCEL, IDC_OPEN_PORT, IDC_CLOSE_PORT, IDC_STATUS, IDC_PORT_NUMBER,
                         IDC_START_PREVIEW, IDC_STOP_PREVIEW, IDOK};
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("give the window the keyboard", [&] { FocusTopLevel(WindowOf(dlg.m_hWnd)); })
        .WaitFor("the focus on OK", [&] { return FocusIs(IDOK); }, 3s);
    // This only queues steps; no key is pressed until RunModal. The id is captured by copy because
    // the conditions run long after the loop variable is gone. Waiting after each Tab keeps a slow
    // focus change from being mistaken for a wrong order.
    for (int id : order) {
        script.Do("Tab", [] { Key("Tab"); })
            .WaitFor("the focus on control " + std::to_string(id), [&, id] { return FocusIs(id); }, 3s);
    }
    // From OK, one step backwards must land on the entry just before it in the order.
    script.Do("Shift+Tab", [] { Key("shift+Tab"); })
        .WaitFor("the focus back on Stop Preview", [&] { return FocusIs(IDC_STOP_PREVIEW); }, 3s)
        .Do("Cancel", [&] { ClickWindow(Control(dlg, IDCANCEL)); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

// One key press: the id of the control that has the focus, the key as xdotool spells it, and the
// result the dialog must end with.
struct KeyCase {
    int focus;
    const char* key;
    INT_PTR result;
};

// Adds only the parameter interface, since MainDialog already brings the test base class.
class MainDialogKeys : public MainDialog, public ::testing::WithParamInterface<KeyCase> {};

// No Cancel click follows: the key itself must end the dialog. If it does not, the script cancels
// the dialog once its steps are done, so a case expecting OK still fails.
TEST_P(MainDialogKeys, EndTheDialogAsTheDialogRulesSay) {
    const KeyCase c = GetParam();
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("give the window the keyboard", [&] { FocusTopLevel(WindowOf(dlg.m_hWnd)); })
        .WaitFor("the focus on OK", [&] { return FocusIs(IDOK); }, 3s)
        .Do("focus the control", [&] { Control(dlg, c.focus)->SetFocus(); })
        .WaitFor("the focus there", [&] { return FocusIs(c.focus); }, 3s)
        .Do("press the key", [&] { Key(c.key); });
    EXPECT_EQ(script.RunModal(dlg), c.result);
}

// Return in the status field or the port box acts as the default button, OK, but on Cancel it
// presses Cancel. Escape cancels even with the focus on OK.
INSTANTIATE_TEST_SUITE_P(
    Keys, MainDialogKeys,
    ::testing::Values(KeyCase{IDC_STATUS, "Return", IDOK}, KeyCase{IDC_PORT_NUMBER, "Return", IDOK},
                      KeyCase{IDCANCEL, "Return", IDCANCEL}, KeyCase{IDOK, "Escape", IDCANCEL},
                      KeyCase{IDC_STATUS, "Escape", IDCANCEL}),
    [](const ::testing::TestParamInfo<KeyCase>& info) {
        // The key and the focus id together are unique among the cases, as test names within a
        // suite must be.
        return std::string(info.param.key) + "In" + std::to_string(info.param.focus);
    });

TEST_F(MainDialog, CloseBoxIsCancel) {
    // Close sends the window a close event, which is what its close box leads to, without needing
    // a window manager to draw one.
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("close the window", [&] { WindowOf(dlg.m_hWnd)->Close(); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

TEST_F(MainDialog, SystemMenuOpensTheAboutBoxCentredAndComesBackWithStateKept) {
    // The counts tell the steps which menu they are waiting for: the first opens by right click,
    // the second by Shift+F10, the third by the Menu key. The second close must be seen before the
    // Menu key is sent, or that key could go to the menu still open.
    int menusOpened = 0;
    int menusClosed = 0;
    int closeClicks = 0;
    wxDialog* about = nullptr;
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("leave some state behind",
            [&] {
                // Skip passes the event on, so counting does not take it away from the dialog's
                // own handling; the other two handlers do the same.
                WindowOf(dlg.m_hWnd)->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& e) {
                    ++menusOpened;
                    e.Skip();
                });
                WindowOf(dlg.m_hWnd)->Bind(wxEVT_MENU_CLOSE, [&](wxMenuEvent& e) {
                    ++menusClosed;
                    e.Skip();
                });
                Control(dlg, IDC_CLOSE_PORT)->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
                    ++closeClicks;
                    e.Skip();
                });
                // ChangeValue sets the text without sending a text event, so no handler reacts to
                // it.
                dynamic_cast<wxTextCtrl*>(Control(dlg, IDC_STATUS))->ChangeValue("kept");
                // Index 4 is the entry "5", because the list starts at 1; that text is looked for
                // once the About box has gone.
                dynamic_cast<wxComboBox*>(Control(dlg, IDC_PORT_NUMBER))->SetSelection(4);
            })
        .Do("right click on the background",
            [&] { ClickAt(ClientToScreen(WindowOf(dlg.m_hWnd)->ConvertDialogToPixels(wxPoint(540, 300))), 3); })
        .WaitFor("the system menu", [&] { return menusOpened == 1; })
        .Do("choose About", [] { Key("a"); })
        .WaitFor("the About box on screen",
                 [&] {
                     // Two open dialogs are the main one and the About box, and the one entered
                     // last is at the back.
                     if (modal.dialogsOpen.size() != 2) return false;
                     about = modal.dialogsOpen.back();
                     return about->IsShownOnScreen() && Viewable(about);
                 })
        .Do("look at it",
            [&] {
                EXPECT_EQ(about->GetTitle(), "About Ombrix");
                const wxRect a = about->GetScreenRect();
                const wxRect m = WindowOf(dlg.m_hWnd)->GetScreenRect();
                // Centred on the main dialog, not on the screen.
                EXPECT_NEAR(a.x + a.width / 2.0, m.x + m.width / 2.0, 1.0);
                EXPECT_NEAR(a.y + a.height / 2.0, m.y + m.height / 2.0, 1.0);
                // The main dialog takes no clicks meanwhile.
                ClickWindow(Control(dlg, IDC_CLOSE_PORT));
                // The click on Close Port has gone out before this, while the About box is still
                // open; the count is read only after the box has closed.
                FocusTopLevel(about);
                Key("Escape");
            })
        .WaitFor("the About box gone", [&] { return modal.dialogsOpen.size() == 1; })
        .Do("the main dialog as it was",
            [&] {
                EXPECT_EQ(closeClicks, 0);
                EXPECT_EQ(TextOf(dlg, IDC_STATUS), "kept");
                EXPECT_EQ(dynamic_cast<wxComboBox*>(Control(dlg, IDC_PORT_NUMBER))->GetValue(), "5");
                // No window manager hands the keyboard back when the About box closes, so the main
                // dialog must be given it again before the key is sent.
                FocusTopLevel(WindowOf(dlg.m_hWnd));
                Key("shift+F10");
            })
        .WaitFor("the system menu from the keyboard", [&] { return menusOpened == 2; })
        .Do("leave the menu", [] { Key("Escape"); })
        .WaitFor("the menu gone", [&] { return menusClosed == 2; })
        .Do("the context-menu key", [] { Key("Menu"); })
        .WaitFor("the system menu once more", [&] { return menusOpened == 3; })
        .Do("choose Close", [] { Key("c"); });
    // The window's own Close command ends the dialog as the close box does.
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

// Collects the static texts at every depth, since a message box may nest its text inside panels.
// Each text comes before any found inside it.
std::vector<wxStaticText*> TextsOf(wxWindow* window) {
    std::vector<wxStaticText*> texts;
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) texts.push_back(text);
        for (wxStaticText* inner : TextsOf(child)) texts.push_back(inner);
    }
    return texts;
}

TEST_F(MainDialog, ItsMessageBoxesSpeakInItsFont) {
    // The recorder would otherwise answer the box at once, and there would be nothing on screen to
    // measure.
    modal.answerBoxes = false;
    // The box is posted with CallAfter because showing it blocks until it is answered. Called
    // straight from the step, it would hold up the very script that has to inspect and close it.
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        // From the dialog's own loop, as a handler shows its box.
        .Do("a box", [&] { wxTheApp->CallAfter([] { AfxMessageBox(L"Frame Preview Stopped.", MB_OK); }); })
        .WaitFor("the box on the screen", [&] { return modal.shownBox != nullptr && modal.shownBox->IsShownOnScreen(); })
        .Do("its font",
            [&] {
                const wxFont dialogFont = WindowOf(dlg.m_hWnd)->GetFont();
                const std::vector<wxStaticText*> texts = TextsOf(modal.shownBox);
                // Without this an empty list would pass with nothing compared. If it fails, the
                // box is not ended here; the next wait then times out and the script cancels the
                // open dialogs.
                ASSERT_FALSE(texts.empty());
                for (wxStaticText* text : texts) {
                    SCOPED_TRACE(text->GetLabel().ToStdString());
                    EXPECT_EQ(text->GetFont().GetPointSize(), dialogFont.GetPointSize());
                    EXPECT_EQ(text->GetFont().GetFaceName(), dialogFont.GetFaceName());
                }
                modal.shownBox->EndModal(wxID_OK);
            })
        .WaitFor("the box gone", [&] { return modal.shownBox == nullptr; })
        .Do("Cancel", [&] { ClickWindow(Control(dlg, IDCANCEL)); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    // The box is recorded even though it was left to show, and no other may have appeared.
    EXPECT_EQ(modal.boxTexts.size(), 1u);
}

TEST_F(MainDialog, MinimisedItPaintsTheIconCentred) {
    // No window manager runs under Xvfb, so nothing can really minimise the
    // window; GTK takes the hidden state the window manager would set as
    // minimised, and keeps the window on the screen to be looked at.
    auto setHidden = [&](bool hidden) {
        // Looked up at each call, because the dialog has no X window until RunModal has started.
        const std::string xid = std::to_string(XidOf(WindowOf(dlg.m_hWnd)));
        if (hidden)
            RunProgram({"xprop", "-id", xid, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"});
        else
            RunProgram({"xprop", "-id", xid, "-remove", "_NET_WM_STATE"});
    };
    wxRect iconRect;
    wxSize client;
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("minimise", [&] {
            // Taken before the state changes, as the icon's expected place is worked out from this
            // size.
            client = WindowOf(dlg.m_hWnd)->GetClientSize();
            setHidden(true);
        })
        .WaitFor("minimised", [&] { return dlg.IsIconic() != FALSE; })
        .Do("where the icon belongs", [&] {
            // The added 1 rounds an odd gap up: a client width of 400 gives 184, with 184 left on
            // the other side, while 401 gives 185 and leaves 184.
            iconRect = wxRect(WindowOf(dlg.m_hWnd)->ClientToScreen(wxPoint((client.x - 32 + 1) / 2, (client.y - 32 + 1) / 2)),
                              wxSize(32, 32));
        })
        .WaitFor("the icon in the middle on a clear ground",
                 [&] {
                     const wxColour bg = WindowOf(dlg.m_hWnd)->GetBackgroundColour();
                     // Starts 4 pixels up and left of the icon, so the icon covers 4 to 35 in this
                     // 40 x 40 grab and the tested edges at 0 and 39 lie clear of it.
                     const wxImage around = Grab(wxRect(iconRect.GetPosition() - wxPoint(4, 4), wxSize(40, 40)));
                     const wxImage icon = Grab(iconRect);
                     // The ring just outside the icon is background; the icon's
                     // own pixels are not.
                     for (int i = 0; i < 40; ++i)
                         for (const wxPoint p : {wxPoint(i, 0), wxPoint(i, 39), wxPoint(0, i), wxPoint(39, i)})
                             if (wxColour(around.GetRed(p.x, p.y), around.GetGreen(p.x, p.y), around.GetBlue(p.x, p.y)) != bg)
                                 return false;
                     int notBackground = 0;
                     for (int y = 0; y < 32; ++y)
                         for (int x = 0; x < 32; ++x)
                             if (wxColour(icon.GetRed(x, y), icon.GetGreen(x, y), icon.GetBlue(x, y)) != bg) ++notBackground;
                     // More than 512 of the 1024 pixels must differ from the background. The rest
                     // may match it, as an icon can have transparent parts.
                     return notBackground > 32 * 32 / 2;
                 })
        .Do("the drag icon is the same icon",
            [&] {
                wxCommandEvent query(OMBRIX_EVT_QUERYDRAGICON);
                // ProcessEvent runs the handler before returning, so the answer can be read from
                // the event straight away.
                WindowOf(dlg.m_hWnd)->GetEventHandler()->ProcessEvent(query);
                // Compares handles, not pictures: it must be the same loaded icon. The null check
                // after it rules out two missing icons comparing equal.
                EXPECT_EQ(query.GetClientData(), static_cast<const void*>(theApp.LoadIcon(IDR_MAIN_ICON)));
                EXPECT_NE(query.GetClientData(), nullptr);
            })
        .Do("restore", [&] { setHidden(false); })
        .WaitFor("restored", [&] { return dlg.IsIconic() == FALSE; })
        .Do("Cancel", [&] { ClickWindow(Control(dlg, IDCANCEL)); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

}  // namespace
