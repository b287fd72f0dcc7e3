// The main dialog and the layer's dialogs in the real window, the same cases on every system: a clicked
// control reaches the handler its map names, the picture drawn through the preview's context, a failed open says
// why on the status line, the system menu's entries.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "app/OmbrixDlg.h"
#include "res/resource.h"
#include "tests/app/SourcePicture.h"
#include "tests/app/WindowCases.h"
#include "tests/app/WindowDriver.h"

namespace windowcases {

namespace {

// A dialog of the layer with a map of its own over CDialog's.
class ProbeDialog : public CDialog {
public:
    explicit ProbeDialog(UINT id) : CDialog(id) {}

    int opened = 0;
    CString port;

protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CDialog::DoDataExchange(pDX);
        DDX_CBString(pDX, IDC_PORT_NUMBER, port);
    }
    afx_msg void OnOpen() {
        ++opened;
        EndDialog(42);
    }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ProbeDialog, CDialog)
    ON_BN_CLICKED(IDC_OPEN_PORT, &ProbeDialog::OnOpen)
END_MESSAGE_MAP()

TEST(DialogWithoutItsTemplate, IsNotMade) {
    ProbeDialog dialog(4242);
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

struct ClickCase {
    const char* name;
    int button;
    INT_PTR result;  // what DoModal gives
    int opened;      // times the derived map's handler ran
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class Clicked : public ::testing::TestWithParam<ClickCase> {};

// A click reaches the handler the maps name, the derived class's or CDialog's, and OK reads the controls back
// first.
TEST_P(Clicked, ReachesTheHandlerItsMapNames) {
    const ClickCase want = GetParam();
    ProbeDialog dialog(IDD_MAIN_DIALOG);
    dialog.port = L"7";
    drive::Steps steps;
    steps.Then("the dialog on screen", [&] { return drive::Shown(dialog); })
        .Do("type a port and click", [&] {
            drive::SetText(dialog, IDC_PORT_NUMBER, L"12");
            drive::Click(dialog, want.button);
        });
    EXPECT_EQ(steps.RunModal(dialog), want.result);
    EXPECT_EQ(dialog.opened, want.opened);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
    // Only OK takes the controls' values.
    EXPECT_EQ(dialog.port.ToWide(), want.button == IDOK ? L"12" : L"7");
}

INSTANTIATE_TEST_SUITE_P(Both, Clicked,
                         ::testing::Values(ClickCase{"OpenComPort", IDC_OPEN_PORT, 42, 1},
                                           ClickCase{"Ok", IDOK, IDOK, 0}, ClickCase{"Cancel", IDCANCEL, IDCANCEL, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Stretch {
    const char* name;
    int width, height;
};

void PrintTo(const Stretch& s, std::ostream* os) { *os << s.width << " x " << s.height; }

class DrawnThroughTheStatic : public ::testing::TestWithParam<Stretch> {};

// What the preview's context draws lands on the dialog from the control's corner, beyond the control, each screen
// pixel the source pixel under it (rounded down), and is painted again when the dialog and its controls repaint.
TEST_P(DrawnThroughTheStatic, IsOnTheDialogPixelExactAndSurvivesARepaint) {
    const Stretch to = GetParam();
    CImage pic;
    ASSERT_TRUE(testpicture::MakeSourcePicture(pic));
    std::vector<COLORREF> want;
    for (int y = 0; y < to.height; ++y)
        for (int x = 0; x < to.width; ++x) want.push_back(testpicture::SourceColour(x * 80 / to.width, y * 60 / to.height));
    auto shown = [&](CDialog& dialog) { return drive::ScreenPixels(dialog, IDC_PREVIEW, to.width, to.height) == want; };

    CDialog dialog(IDD_MAIN_DIALOG);
    drive::Steps steps;
    steps.Then("the dialog on screen", [&] { return drive::Shown(dialog); })
        .Inside("draw through the preview's context", [&] {
            CWnd preview;
            preview.m_hWnd = dialog.GetDlgItem(IDC_PREVIEW);
            CDC* dc = preview.GetDC();
            ASSERT_NE(dc, nullptr);
            EXPECT_TRUE(pic.StretchBlt(dc->m_hDC, 0, 0, to.width, to.height, SRCCOPY));
            preview.ReleaseDC(dc);
            preview.m_hWnd = nullptr;
        })
        .Then("the picture on the screen", [&] { return shown(dialog); });
    drive::Repaint(steps, dialog);
    steps.Then("the picture on the screen after the repaint", [&] { return shown(dialog); })
        .Do("Cancel", [&] { drive::Click(dialog, IDCANCEL); });
    EXPECT_EQ(steps.RunModal(dialog), IDCANCEL);
}

INSTANTIATE_TEST_SUITE_P(Both, DrawnThroughTheStatic,
                         ::testing::Values(Stretch{"Enlarged", 480, 360}, Stretch{"AsItIs", 80, 60},
                                           Stretch{"Uneven", 161, 59}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The step's text, and why on the next line, each a line of the edit control (CR LF is its line break).
TEST_P(FailedOpen, ShowsWhyOnTheStatusLinesSecondLine) {
    const OpenCase c = GetParam();
    COmbrixDlg dlg;
    drive::Answers answers;
    drive::Steps steps;
    const std::wstring step = L"Error Creating Com Port Interface.";
    const std::wstring why = std::wstring(L"No such device: ") + c.why;
    std::wstring text;
    std::vector<std::wstring> lines;
    steps.Then("the dialog on screen", [&] { return drive::Shown(dlg); })
        .Do("Open COM Port", [&] {
            drive::SetText(dlg, IDC_PORT_NUMBER, c.portText);
            drive::Click(dlg, IDC_OPEN_PORT);
        })
        .Then("the failure reported", [&] { return drive::Text(dlg, IDC_STATUS).rfind(step, 0) == 0; })
        .Do("read the status line", [&] {
            text = drive::Text(dlg, IDC_STATUS);
            lines = drive::Lines(dlg, IDC_STATUS);
            drive::Click(dlg, IDCANCEL);
        });
    EXPECT_EQ(steps.RunModal(dlg), IDCANCEL);
    EXPECT_EQ(text, step + L"\r\n" + why);
    EXPECT_EQ(lines, (std::vector<std::wstring>{step, why}));
    EXPECT_TRUE(answers.Boxes().empty());
}

// Texts that name no port on any system.
INSTANTIATE_TEST_SUITE_P(Both, FailedOpen,
                         ::testing::Values(OpenCase{"Empty", L"", L"COM"}, OpenCase{"Named", L"COM1", L"COMCOM1"},
                                           OpenCase{"Spaced", L" 1", L"COM 1"}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

const drive::MenuEntry* EntryNamed(const std::vector<drive::MenuEntry>& entries, UINT textId, std::size_t* at) {
    CString text;
    text.LoadString(textId);
    std::wstring plain;
    for (wchar_t ch : text.ToWide())
        if (ch != L'&') plain += ch;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].text == plain) {
            *at = i;
            return &entries[i];
        }
    return nullptr;
}

// About first, then Save Frame..., greyed until the program enables it; the layer's EnableMenuItem answers
// with the state before, and -1 for an entry that is not there.
TEST(SystemMenuEntries, AboutThenSaveFrameGreyedUntilEnabled) {
    COmbrixDlg dlg;
    drive::Steps steps;
    std::vector<drive::MenuEntry> before, after;
    UINT previous = 0, missing = 0;
    steps.Then("the dialog on screen", [&] { return drive::Shown(dlg); });
    drive::ReadSystemMenu(steps, dlg, before);
    steps.Do("enable Save Frame...", [&] {
        CMenu* menu = dlg.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        previous = menu->EnableMenuItem(IDM_SAVE_FRAME, MF_BYCOMMAND | MF_ENABLED);
        missing = menu->EnableMenuItem(0x7770, MF_BYCOMMAND | MF_GRAYED);
    });
    drive::ReadSystemMenu(steps, dlg, after);
    steps.Do("Cancel", [&] { drive::Click(dlg, IDCANCEL); });
    EXPECT_EQ(steps.RunModal(dlg), IDCANCEL);

    std::size_t aboutAt = 0, saveAt = 0;
    const drive::MenuEntry* about = EntryNamed(before, IDS_ABOUT_MENU, &aboutAt);
    const drive::MenuEntry* save = EntryNamed(before, IDS_SAVE_FRAME_MENU, &saveAt);
    ASSERT_NE(about, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_FALSE(about->greyed);
    EXPECT_TRUE(save->greyed);
    EXPECT_EQ(saveAt, aboutAt + 1);
    EXPECT_EQ(previous, static_cast<UINT>(MF_GRAYED));
    EXPECT_EQ(missing, static_cast<UINT>(-1));
    const drive::MenuEntry* saveAfter = EntryNamed(after, IDS_SAVE_FRAME_MENU, &saveAt);
    ASSERT_NE(saveAfter, nullptr);
    EXPECT_FALSE(saveAfter->greyed);
}

}  // namespace

}  // namespace windowcases
