// The port box's edit field: no sideways scrolling, so typed and pasted text is kept only as far as it fits.
#include <gtest/gtest.h>
#include <wx/clipbrd.h>
#include <wx/combobox.h>
#include <wx/dataobj.h>
#include <wx/textctrl.h>

#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "app/OmbrixDlg.h"
#include "tests/TempDir.h"
#include "tests/app/UiTest.h"

using namespace uitest;

namespace {

// The field as GTK itself lays it out: its visible width, how far it is
// scrolled, and the width its own font gives a text.
class EntryView {
public:
    explicit EntryView(wxComboBox* combo) {
        GtkWidget* child = combo != nullptr ? gtk_bin_get_child(GTK_BIN(combo->GetHandle())) : nullptr;
        if (child != nullptr && GTK_IS_ENTRY(child)) m_entry = GTK_ENTRY(child);
    }
    bool Ok() const { return m_entry != nullptr; }
    int AreaWidth() const {
        GdkRectangle a{0, 0, 0, 0};
        gtk_entry_get_text_area(m_entry, &a);
        return a.width;
    }
    int ScrollOffset() const {
        int offset = -1;
        g_object_get(m_entry, "scroll-offset", &offset, nullptr);
        return offset;
    }
    int WidthOf(const wxString& text) const {
        PangoLayout* layout = pango_layout_copy(gtk_entry_get_layout(m_entry));
        const wxScopedCharBuffer utf8 = text.utf8_str();
        pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.length()));
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        g_object_unref(layout);
        return w;
    }

private:
    GtkEntry* m_entry = nullptr;
};

// The dialog with the port name it last built, for the test to read.
class PortBoxDlg : public COmbrixDlg {
public:
    const std::string& PortName() const { return m_port.PortName(); }
};

struct EntryCase {
    const char* name;
    const char* start;  // the field's text before
    int caret;          // where the caret is put; -1: the whole text selected
    bool paste;         // the input pasted at once, or typed key by key
    const char* input;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class PortBox : public ::testing::TestWithParam<EntryCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tmp.Ok());
        // No port can be reached from here.
        setenv("OMBRIX_DOSDEVICES", m_tmp.Path().c_str(), 1);
    }
    void TearDown() override { unsetenv("OMBRIX_DOSDEVICES"); }

    wxComboBox* Box() { return dynamic_cast<wxComboBox*>(Control(dlg, IDC_PORT_NUMBER)); }
    bool Shown() { return ShownOnScreen(WindowOf(dlg.m_hWnd)); }
    bool BoxFocused() {
        for (wxWindow* w = wxWindow::FindFocus(); w != nullptr; w = w->GetParent())
            if (w == Box()) return true;
        return false;
    }

    // Puts the field in the case's starting state with the keyboard on it.
    void Prepare(const EntryCase& c) {
        script.WaitFor("the dialog on screen", [&] { return Shown(); })
            .Do("give the window the keyboard", [&] { FocusTopLevel(WindowOf(dlg.m_hWnd)); })
            .Do("the field's text and caret",
                [&, c] {
                    Box()->SetFocus();
                    Box()->ChangeValue(wxString::FromUTF8(c.start));
                    if (c.caret < 0)
                        Box()->SelectAll();
                    else
                        Box()->SetInsertionPoint(c.caret);
                    // Every key press passes the dialog first, then the field.
                    WindowOf(dlg.m_hWnd)->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
                        ++keysSeen;
                        e.Skip();
                    });
                })
            .WaitFor("the keyboard in the field", [&] { return BoxFocused(); }, 3s);
    }

    // Types or pastes the input and waits until the field has taken it in.
    void Enter(const EntryCase& c) {
        const wxString input = wxString::FromUTF8(c.input);
        if (c.paste) {
            script
                .Do("paste",
                    [&, input] {
                        ASSERT_TRUE(wxTheClipboard->Open());
                        wxTheClipboard->SetData(new wxTextDataObject(input));
                        wxTheClipboard->Close();
                        before = Box()->GetValue();
                        Key("ctrl+v");
                    })
                .WaitFor("the paste in the field", [&] { return Box()->GetValue() != before; });
        } else {
            script
                .Do("type",
                    [&, input] {
                        keysSeen = 0;
                        RunProgram({"xdotool", "type", "--delay", "5", input.ToStdString()});
                    })
                .WaitFor("every key handled", [&, input] { return keysSeen == static_cast<int>(input.length()); });
        }
    }

    testdir::TempDir m_tmp{"portbox"};
    ModalRecorder modal;
    Script script;
    PortBoxDlg dlg;
    int keysSeen = 0;
    wxString before;
};

TEST_P(PortBox, KeepsOfTheInputOnlyWhatFitsTheField) {
    const EntryCase c = GetParam();
    Prepare(c);
    Enter(c);
    script.Do("look at the field", [&] {
        const EntryView view(Box());
        ASSERT_TRUE(view.Ok());
        const wxString start = wxString::FromUTF8(c.start);
        const wxString input = wxString::FromUTF8(c.input);
        const wxString head = c.caret < 0 ? wxString() : start.Left(static_cast<size_t>(c.caret));
        const wxString tail = c.caret < 0 ? wxString() : start.Mid(static_cast<size_t>(c.caret));
        const wxString value = Box()->GetValue();
        // What was there stays around the insertion; of the input, a
        // beginning is kept.
        ASSERT_TRUE(value.StartsWith(head) && value.EndsWith(tail) && value.length() >= head.length() + tail.length())
            << value.ToStdString();
        const wxString kept = value.Mid(head.length(), value.length() - head.length() - tail.length());
        EXPECT_TRUE(input.StartsWith(kept)) << "kept: " << kept.ToStdString() << " of " << value.ToStdString();
        EXPECT_GT(kept.length(), 0u);
        EXPECT_LT(kept.length(), input.length());
        // Shown whole, unscrolled, and as much as fits: one character more
        // would not.
        EXPECT_EQ(view.ScrollOffset(), 0);
        EXPECT_LT(view.WidthOf(value), view.AreaWidth());
        EXPECT_GE(view.WidthOf(head + input.Left(kept.length() + 1) + tail), view.AreaWidth());
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PortBox,
    ::testing::Values(EntryCase{"TypedOverTheSelection", "1", -1, false, "8888888888888888888888888888888888888888"},
                      EntryCase{"TypedBeforeTheText", "1", 0, false, "2222222222222222222222222222222222222222"},
                      EntryCase{"PastedOverTheSelection", "16", -1, true, "1234567890123456789012345678901234567890"},
                      EntryCase{"PastedInTheMiddle", "12", 1, true, "3333333333333333333333333333333333333333"}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

// The field shows as much as the dialog's own system shows in a box of the
// template's size: seven digits, whole and unscrolled.
TEST_F(PortBox, HoldsSevenDigitsAsTheTemplatesBoxDoes) {
    const EntryCase c{"SevenDigits", "1", -1, false, "1234567"};
    Prepare(c);
    Enter(c);
    script.Do("look at the field", [&] {
        const EntryView view(Box());
        ASSERT_TRUE(view.Ok());
        EXPECT_EQ(Box()->GetValue(), "1234567");
        EXPECT_EQ(view.ScrollOffset(), 0);
        EXPECT_LT(view.WidthOf("1234567"), view.AreaWidth());
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

TEST_F(PortBox, OpenComPortUsesTheTextKept) {
    const EntryCase c{"", "1", -1, false, "7777777777777777777777777777777777777777"};
    Prepare(c);
    Enter(c);
    wxString kept;
    script
        .Do("Open COM Port",
            [&] {
                kept = Box()->GetValue();
                EXPECT_LT(kept.length(), wxString(c.input).length());
                ClickWindow(Control(dlg, IDC_OPEN_PORT));
            })
        .WaitFor("the open failed",
                 [&] {
                     return TextOf(dlg, IDC_STATUS) == "Error Creating Com Port Interface.\r\nNo such device: COM" + kept;
                 })
        .Do("with the name made of the field's text",
            [&] {
                EXPECT_EQ(dlg.PortName(), "\\\\.\\COM" + kept.ToStdString());
                dlg.EndDialog(IDCANCEL);
            });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

TEST_F(PortBox, TheStatusLineStillScrollsAndTakesItAll) {
    const std::string typed = "status text much longer than the status line is wide";
    auto* status = dynamic_cast<wxTextCtrl*>(Control(dlg, IDC_STATUS));
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("give the window the keyboard", [&] { FocusTopLevel(WindowOf(dlg.m_hWnd)); })
        .Do("into the status line",
            [&] {
                status = dynamic_cast<wxTextCtrl*>(Control(dlg, IDC_STATUS));
                status->SetFocus();
                WindowOf(dlg.m_hWnd)->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& e) {
                    ++keysSeen;
                    e.Skip();
                });
            })
        .WaitFor("the keyboard there", [&] { return wxWindow::FindFocus() == status; }, 3s)
        .Do("type", [&] { RunProgram({"xdotool", "type", "--delay", "5", typed}); })
        .WaitFor("every key handled", [&] { return keysSeen == static_cast<int>(typed.size()); })
        .Do("all of it kept",
            [&] {
                EXPECT_EQ(status->GetValue().ToStdString(), typed);
                dlg.EndDialog(IDCANCEL);
            });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

}  // namespace
