// Save Frame... on the real window: the picture as on the screen and the board's values, or a box and nothing lost.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <wx/filedlg.h>
#include <wx/menu.h>

#include <filesystem>
#include <set>

#include "tests/app/BoardDialog.h"
#include "tests/app/SaveFrameCases.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
    return names;
}

// The one page's values, row by row, or empty when the file is not one
// 80 x 60 page of 16-bit grey.
std::vector<std::uint16_t> TiffValues(const fs::path& path, std::string& description) {
    std::vector<std::uint16_t> values;
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return values;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0;
    char* text = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text != nullptr) description = text;
    const bool onePage = TIFFNumberOfDirectories(tif) == 1;
    if (onePage && width == kFrameWidth && height == kFrameHeight && bits == 16 && samples == 1) {
        std::vector<std::uint16_t> row(kFrameWidth);
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0) {
                values.clear();
                break;
            }
            values.insert(values.end(), row.begin(), row.end());
        }
    }
    TIFFClose(tif);
    return values;
}

std::vector<std::uint16_t> PixelValues(const FrameBuffer& frame) {
    std::vector<std::uint16_t> values;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            values.push_back(frame[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)]);
    return values;
}

class SaveFrame : public BoardDialog {
protected:
    void SetUp() override {
        BoardDialog::SetUp();
        if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    }

    // Opens the system menu and notes whether Save Frame... can be chosen.
    void OpenSystemMenu() {
        script
            .Do("right click on the background",
                [&] {
                    menusBefore = menusOpened;
                    wxWindow* window = WindowOf(dlg.m_hWnd);
                    ClickAt(window, window->ConvertDialogToPixels(wxPoint(540, 300)), 3);
                })
            .WaitFor("the system menu", [&] { return menusOpened > menusBefore; });
    }
    void WatchMenus() {
        WindowOf(dlg.m_hWnd)->Bind(wxEVT_MENU_CLOSE, [this](wxMenuEvent& e) {
            ++menusClosed;
            e.Skip();
        });
        WindowOf(dlg.m_hWnd)->Bind(wxEVT_MENU_OPEN, [this](wxMenuEvent& e) {
            ++menusOpened;
            saveEntry = Entry::Missing;
            if (wxMenu* menu = e.GetMenu()) {
                const wxMenuItemList& items = menu->GetMenuItems();
                for (std::size_t i = 0; i < items.size(); ++i) {
                    const wxMenuItem* item = items[i];
                    if (item->GetItemLabelText() != "Save Frame...") continue;
                    saveEntry = item->IsEnabled() ? Entry::Enabled : Entry::Greyed;
                    // Right after About Ombrix...
                    aboutBefore = i > 0 && items[i - 1]->GetItemLabelText() == "About Ombrix...";
                }
            }
            e.Skip();
        });
    }

    std::string ExpectedReadout(int index) {
        const Expected e = ExpectedPicture(board->SentFrames().at(static_cast<std::size_t>(index)));
        return wxString::Format("Max= %d, Min= %d", e.maximum, e.minimum).utf8_string();
    }
    // Previews until a frame is on the screen and stops.
    // The last frame drawn is the one before the frame that carried the stop. A compositor shows it some
    // frames of its own later, and until then an older one is on the screen.
    bool LastDrawnFrameShown(int& shown) {
        shown = ShownFrame();
        return shown >= 0 && static_cast<std::size_t>(shown) + 2 == board->SentFrames().size();
    }
    void PreviewAndStop() {
        OpenPort();
        script.Do("Start Preview", [&] { Click(IDC_START_PREVIEW); })
            .WaitFor("a frame on the screen", [&] { return ShownFrame() >= 0; })
            .Do("Stop Preview", [&] { Click(IDC_STOP_PREVIEW); })
            .WaitFor("the stop box answered", [&] { return !modal.boxTexts.empty(); });
    }

    enum class Entry { Missing, Greyed, Enabled };
    int menusOpened = 0;
    int menusClosed = 0;
    int menusBefore = 0;
    Entry saveEntry = Entry::Missing;
    bool aboutBefore = false;
    testdir::TempDir out{"saved"};
};

TEST_F(SaveFrame, AfterStopSavesThePictureAsShownAndTheBoardsValues) {
    ASSERT_TRUE(out.Ok());
    const fs::path chosen = out.Path() / "shot.png";
    int shown = -1;
    wxImage screen;
    script.WaitFor("the dialog on screen", [&] { return Shown(); }).Do("watch the menus", [&] { WatchMenus(); });
    OpenSystemMenu();
    script.Do("Save Frame... there, greyed", [&] {
        EXPECT_EQ(saveEntry, Entry::Greyed);
        EXPECT_TRUE(aboutBefore);
        Key("Escape");
    })
        // A click while the menu still holds the pointer only closes it (so a compositor does).
        .WaitFor("the menu closed", [&] { return menusClosed == menusOpened; });
    PreviewAndStop();
    script.WaitFor("the last frame drawn on the screen", [&] { return LastDrawnFrameShown(shown); })
        .Do("note the screen", [&] {
            screen = Grab(PictureRect());
            modal.fileAnswer = wxString(chosen.string());
        });
    OpenSystemMenu();
    script.Do("choose Save Frame...", [&] {
        EXPECT_EQ(saveEntry, Entry::Enabled);
        Key("f");
    })
        .WaitFor("both files written",
                 [&] { return fs::exists(out.Path() / "shot.png") && fs::exists(out.Path() / "shot.tif"); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);

    ASSERT_EQ(modal.fileChoosers.size(), 1u);
    EXPECT_EQ(modal.fileChoosers[0].name, "frame.png");
    EXPECT_NE(modal.fileChoosers[0].style & wxFD_SAVE, 0);
    // The chooser's own question would cover only the picture: the one
    // question about both names is the dialog's (none here, as neither was there).
    EXPECT_EQ(modal.fileChoosers[0].style & wxFD_OVERWRITE_PROMPT, 0);
    EXPECT_EQ(modal.boxTexts.size(), 1u);  // only the stop box

    ASSERT_GE(shown, 0);
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(wxString((out.Path() / "shot.png").string()), wxBITMAP_TYPE_PNG));
    EXPECT_EQ(saved.GetSize(), wxSize(480, 360));
    EXPECT_TRUE(SameImage(saved, screen));
    std::string description;
    const std::vector<std::uint16_t> values = TiffValues(out.Path() / "shot.tif", description);
    EXPECT_EQ(values, PixelValues(board->SentFrames().at(static_cast<std::size_t>(shown))));
    EXPECT_NE(description.find("readout=\"" + ExpectedReadout(shown) + "\""), std::string::npos) << description;
    EXPECT_EQ(Listing(out.Path()).size(), 2u);  // no drafts left behind
}

}  // namespace

namespace saveframe {

// GTK's chooser hands back what was typed, a path through a file and a directory's name included, which the
// Windows chooser does not hand back (under Wine no save follows them): here the window must refuse them itself.
const FailCase kNamesOnlyGtkHandsBack[] = {
    {"ParentIsAFile", L"shot.png/again.png", nullptr, nullptr, nullptr},
    {"PictureNameTakenByADirectory", L"again.png", L"again.png", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Gtk, SaveFrameRefuses,
                         ::testing::Combine(::testing::ValuesIn(kNamesOnlyGtkHandsBack), ::testing::ValuesIn(kFolders)),
                         CaseName<::testing::TestParamInfo<SaveFrameRefuses::ParamType>>);

}  // namespace saveframe
