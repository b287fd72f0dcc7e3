// Save Frame... on the real window: the picture as on the screen and the board's values, or a box and nothing lost.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <wx/filedlg.h>
#include <wx/menu.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "tests/app/BoardDialog.h"

using namespace uitest;
namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) names.insert(entry.path().string());
    return names;
}

// Every file under the directory with what it holds.
std::map<std::string, std::string> Snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files[entry.path().string()] = Contents(entry.path());
    return files;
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

// A save that cannot be made: the chosen path, and what is put in its way first.
struct FailCase {
    const char* name;
    const char* path;       // under the output directory
    const char* blockedBy;  // a directory made there first, or null
    const char* earlier;    // a file of an earlier save there first, or null
};

class SaveFrameFails : public SaveFrame, public ::testing::WithParamInterface<FailCase> {};

TEST_P(SaveFrameFails, SaysSoInABoxAndLosesNothing) {
    ASSERT_TRUE(out.Ok());
    const FailCase c = GetParam();
    if (c.blockedBy != nullptr) {
        ASSERT_TRUE(fs::create_directory(out.Path() / c.blockedBy));
    }
    if (c.earlier != nullptr) std::ofstream(out.Path() / c.earlier) << "an earlier picture";
    std::map<std::string, std::string> filesBefore;
    std::set<std::string> listingBefore;
    script.WaitFor("the dialog on screen", [&] { return Shown(); }).Do("watch the menus", [&] { WatchMenus(); });
    PreviewAndStop();
    script.Do("a first save", [&] { modal.fileAnswer = wxString((out.Path() / "shot.png").string()); });
    OpenSystemMenu();
    script.Do("choose Save Frame...", [&] { Key("f"); })
        .WaitFor("saved", [&] { return fs::exists(out.Path() / "shot.tif"); })
        .Do("note the files", [&] {
            filesBefore = Snapshot(out.Path());
            listingBefore = Listing(out.Path());
            modal.fileAnswer = wxString((out.Path() / c.path).string());
        });
    // An earlier file of the name is agreed to be replaced: the refusal comes after.
    const std::size_t boxes = c.earlier != nullptr ? 3 : 2;
    modal.questionAnswer = wxID_YES;
    OpenSystemMenu();
    script.Do("choose Save Frame... again", [&] { Key("f"); })
        .WaitFor("the box saying why", [&] { return modal.boxTexts.size() == boxes; })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);

    ASSERT_EQ(modal.boxTexts.size(), boxes);
    const std::string said = modal.boxTexts.back().utf8_string();
    EXPECT_EQ(said.rfind("The frame was not saved: ", 0), 0u) << said;
    // It names the file that could not be made, the picture or the values.
    EXPECT_NE(said.find((out.Path() / c.path).replace_extension("").string() + "."), std::string::npos) << said;
    EXPECT_EQ(said.find(".part"), std::string::npos) << said;
    EXPECT_EQ(modal.fileChoosers.size(), 2u);
    EXPECT_EQ(filesBefore.size(), c.earlier != nullptr ? 3u : 2u);
    EXPECT_EQ(Snapshot(out.Path()), filesBefore);
    EXPECT_EQ(Listing(out.Path()), listingBefore);
}

INSTANTIATE_TEST_SUITE_P(Paths, SaveFrameFails,
                         ::testing::Values(FailCase{"ParentIsAFile", "shot.png/again.png", nullptr, nullptr},
                                           FailCase{"PictureNameTakenByADirectory", "again.png", "again.png", nullptr},
                                           FailCase{"ValuesNameTakenByADirectory", "again.png", "again.tif",
                                                    "again.png"}),
                         [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });

// Save as run.png beside a recording run.tif (and perhaps an earlier run.png):
// one question names every file that would be replaced; No keeps them all.
struct ReplaceCase {
    const char* name;
    bool picture;  // run.png there before
    bool values;   // run.tif there before
    int answer;
    const char* question;  // with DIR for the folder
};

class SaveFrameReplaces : public SaveFrame, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(SaveFrameReplaces, AsksOnceNamingEveryFileAndNoKeepsThem) {
    ASSERT_TRUE(out.Ok());
    const ReplaceCase c = GetParam();
    const fs::path picture = out.Path() / "run.png";
    const fs::path values = out.Path() / "run.tif";
    // Stands for a long recording: what matters is that it stays byte for byte.
    std::string recording = "II*";
    for (int page = 0; page < 50; ++page) recording += "page " + std::to_string(page) + std::string(200, '\x7f');
    if (c.picture) std::ofstream(picture, std::ios::binary) << "an earlier picture";
    if (c.values) std::ofstream(values, std::ios::binary) << recording;
    const std::map<std::string, std::string> filesBefore = Snapshot(out.Path());
    int shown = -1;
    script.WaitFor("the dialog on screen", [&] { return Shown(); }).Do("watch the menus", [&] { WatchMenus(); });
    PreviewAndStop();
    script.WaitFor("the last frame drawn on the screen", [&] { return LastDrawnFrameShown(shown); }).Do("answer", [&] {
        modal.fileAnswer = wxString(picture.string());
        modal.questionAnswer = c.answer;
    });
    OpenSystemMenu();
    script.Do("choose Save Frame...", [&] { Key("f"); })
        .WaitFor("the question", [&] { return modal.boxTexts.size() == 2; })
        .WaitFor("written, if agreed",
                 [&] { return c.answer == wxID_NO || Contents(values).substr(0, 4) == std::string("II*\0", 4); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);

    ASSERT_EQ(modal.boxTexts.size(), 2u);
    std::string question = c.question;
    for (std::size_t at; (at = question.find("DIR")) != std::string::npos;) question.replace(at, 3, out.Path().string());
    EXPECT_EQ(modal.boxTexts[1].utf8_string(), question);
    EXPECT_EQ(modal.boxStyles[1] & (wxYES_NO | wxNO_DEFAULT), wxYES_NO | wxNO_DEFAULT);
    // Asked once: the chooser asks nothing of its own.
    ASSERT_EQ(modal.fileChoosers.size(), 1u);
    EXPECT_EQ(modal.fileChoosers[0].style & wxFD_OVERWRITE_PROMPT, 0);
    if (c.answer == wxID_NO) {
        EXPECT_EQ(Snapshot(out.Path()), filesBefore);
        EXPECT_EQ(Listing(out.Path()).size(), filesBefore.size());
        return;
    }
    ASSERT_GE(shown, 0);
    wxImage saved;
    EXPECT_TRUE(saved.LoadFile(wxString(picture.string()), wxBITMAP_TYPE_PNG));
    std::string description;
    EXPECT_EQ(TiffValues(values, description), PixelValues(board->SentFrames().at(static_cast<std::size_t>(shown))));
    EXPECT_EQ(Listing(out.Path()).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveFrameReplaces,
    ::testing::Values(
        ReplaceCase{"RecordingBesideNo", false, true, wxID_NO, "DIR/run.tif already exists.\nDo you want to replace it?"},
        ReplaceCase{"RecordingBesideYes", false, true, wxID_YES,
                    "DIR/run.tif already exists.\nDo you want to replace it?"},
        ReplaceCase{"BothNo", true, true, wxID_NO,
                    "DIR/run.png and DIR/run.tif already exist.\nDo you want to replace them?"},
        ReplaceCase{"PictureOnlyYes", true, false, wxID_YES,
                    "DIR/run.png already exists.\nDo you want to replace it?"}),
    [](const ::testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

}  // namespace
