// Drafts put in place of the chosen names, on every system: an earlier file replaced, a directory refused
// before anything moves, names in UTF-8 reaching the system as they are; and Save Frame's pair of files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "files/DraftFiles.h"
#include "files/ImageFiles.h"
#include "files/SaveFrameFiles.h"

namespace fs = std::filesystem;

namespace {

// Paths to and from names in UTF-8: a path made from a plain string would
// read it in Windows' code page of the moment.
fs::path PathOf(const std::string& name) { return std::u8string(name.begin(), name.end()); }

std::string Utf8(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A directory of its own under the system's place for temporary files.
class Scratch {
public:
    Scratch() {
        std::random_device random;
        for (int tries = 0; tries < 100 && m_path.empty(); ++tries) {
            const fs::path candidate = fs::temp_directory_path() / ("ombrix-drafts-" + std::to_string(random()));
            std::error_code ec;
            if (fs::create_directory(candidate, ec)) m_path = candidate;
        }
    }
    ~Scratch() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const fs::path& Path() const { return m_path; }
    std::string Name(const std::string& leaf) const { return Utf8(m_path / PathOf(leaf)); }

private:
    fs::path m_path;
};

void Put(const std::string& name, const std::string& text) {
    std::ofstream(PathOf(name), std::ios::binary) << text;
}

std::string Contents(const std::string& name) {
    std::ifstream in(PathOf(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::string> Listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(Utf8(entry.path().filename()));
    return names;
}

TEST(DraftFiles, ReplaceTheFilesOfAnEarlierSave) {
    Scratch dir;
    ASSERT_FALSE(dir.Path().empty());
    Put(dir.Name("shot.png"), "earlier picture");
    Put(dir.Name("shot.tif"), "earlier values");
    Put(dir.Name("shot.png.part"), "new picture");
    Put(dir.Name("shot.tif.part"), "new values");
    std::string error;
    ASSERT_TRUE(PutDraftsInPlace({{dir.Name("shot.png.part"), dir.Name("shot.png")},
                                  {dir.Name("shot.tif.part"), dir.Name("shot.tif")}},
                                 error))
        << error;
    EXPECT_EQ(Contents(dir.Name("shot.png")), "new picture");
    EXPECT_EQ(Contents(dir.Name("shot.tif")), "new values");
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"shot.png", "shot.tif"}));
}

// Either name held by a directory, an earlier file in the other.
class DraftFilesRefuse : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.Path().empty());
        ASSERT_TRUE(fs::create_directory(dir.Path() / held));
        Put(dir.Name(other), "earlier");
    }
    Scratch dir;
    const std::string held = GetParam();
    const std::string other = held == "shot.png" ? "shot.tif" : "shot.png";
};

// Nothing moves, and the reason names the directory.

TEST_P(DraftFilesRefuse, ANameHeldByADirectoryBeforeAnythingMoves) {
    Put(dir.Name("shot.png.part"), "new picture");
    Put(dir.Name("shot.tif.part"), "new values");
    std::string error;
    EXPECT_FALSE(PutDraftsInPlace({{dir.Name("shot.png.part"), dir.Name("shot.png")},
                                   {dir.Name("shot.tif.part"), dir.Name("shot.tif")}},
                                  error));
    EXPECT_EQ(error, dir.Name(held) + ": is not a regular file; not replacing it");
    EXPECT_EQ(Contents(dir.Name(other)), "earlier");
    EXPECT_TRUE(fs::is_directory(dir.Path() / held));
    // The drafts are the caller's to remove.
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"shot.png", "shot.tif", "shot.png.part", "shot.tif.part"}));
    RemoveDraft(dir.Name("shot.png.part"));
    RemoveDraft(dir.Name("shot.tif.part"));
    RemoveDraft(dir.Name("never.part"));
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"shot.png", "shot.tif"}));
}

INSTANTIATE_TEST_SUITE_P(Names, DraftFilesRefuse, ::testing::Values("shot.png", "shot.tif"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "shot.png" ? std::string("Picture")
                                                                          : std::string("Values");
                         });

TEST(DraftFiles, NamesInUtf8ReachTheSystemAsTheyAre) {
    Scratch dir;
    ASSERT_FALSE(dir.Path().empty());
    // Letters from three scripts, more than any one code page holds.
    const std::string folder = "Bilder-\u00e4\u20ac\u03bb";
    const std::string file = "Aufnahme-\u00e4\u20ac\u03bb.png";
    ASSERT_TRUE(fs::create_directory(dir.Path() / PathOf(folder)));
    const std::string in = dir.Name(folder);
    EXPECT_TRUE(TakenByOtherThanAFile(in));

    RgbImage picture{};
    std::string error;
    ASSERT_TRUE(WritePng(in + "/" + file + ".part", picture, 1, error)) << error;
    ASSERT_TRUE(PutDraftsInPlace({{in + "/" + file + ".part", in + "/" + file}}, error)) << error;
    EXPECT_FALSE(TakenByOtherThanAFile(in + "/" + file));
    EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{folder});
    EXPECT_EQ(Listing(dir.Path() / PathOf(folder)), std::set<std::string>{file});
    EXPECT_EQ(Contents(in + "/" + file).substr(1, 3), "PNG");

    Put(in + "/" + file + ".part", "a draft");
    RemoveDraft(in + "/" + file + ".part");
    EXPECT_EQ(Listing(dir.Path() / PathOf(folder)), std::set<std::string>{file});
}

// The one name chosen gives both files' names.
TEST(SaveFrameFiles, TheChosenNameGivesBoth) {
    const struct {
        const char* chosen;
        const char* picture;
        const char* values;
    } cases[] = {
        {"dir/shot", "dir/shot.png", "dir/shot.tif"},
        {"dir/shot.png", "dir/shot.png", "dir/shot.tif"},
        {"dir/shot.PnG", "dir/shot.png", "dir/shot.tif"},
        {"shot.png.png", "shot.png.png", "shot.png.tif"},
        {"shot.tif", "shot.tif.png", "shot.tif.tif"},
        {".png", ".png.png", ".png.tif"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        const FrameFileNames names = FrameFileNamesFor(c.chosen);
        EXPECT_EQ(names.picture, c.picture);
        EXPECT_EQ(names.values, c.values);
    }
}

// The question lists what a save would replace, and only that: a directory
// is not replaced (the save refuses it), so it is not asked about.
TEST(SaveFrameFiles, TheQuestionNamesWhatWouldBeReplaced) {
    Scratch dir;
    ASSERT_FALSE(dir.Path().empty());
    const FrameFileNames names = FrameFileNamesFor(dir.Name("shot"));
    EXPECT_TRUE(NamesASaveWouldReplace(names).empty());
    EXPECT_EQ(ReplaceQuestion({}), "");

    Put(names.values, "a recording");
    EXPECT_EQ(NamesASaveWouldReplace(names), std::vector<std::string>{names.values});
    EXPECT_EQ(ReplaceQuestion({names.values}), names.values + " already exists.\nDo you want to replace it?");

    Put(names.picture, "a picture");
    EXPECT_EQ(NamesASaveWouldReplace(names), (std::vector<std::string>{names.picture, names.values}));
    EXPECT_EQ(ReplaceQuestion(NamesASaveWouldReplace(names)),
              names.picture + " and " + names.values + " already exist.\nDo you want to replace them?");

    const FrameFileNames other = FrameFileNamesFor(dir.Name("other"));
    ASSERT_TRUE(fs::create_directory(PathOf(other.picture)));
    EXPECT_TRUE(NamesASaveWouldReplace(other).empty());
}

FrameBuffer Ramp() {
    FrameBuffer wbuf{};
    for (std::size_t i = 0; i < wbuf.size(); ++i) wbuf[i] = static_cast<std::uint16_t>(i * 13);
    return wbuf;
}

TEST(SaveFrameFiles, ASaveWritesBothAndLeavesNoDraft) {
    Scratch dir;
    ASSERT_FALSE(dir.Path().empty());
    const FrameFileNames names = FrameFileNamesFor(dir.Name("shot.png"));
    Put(names.picture, "earlier picture");
    std::string error;
    EXPECT_TRUE(SaveFrameFiles(names, Ramp(), kFixedColourMap, "min 0 max 62387", std::chrono::system_clock::now(), error))
        << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(Contents(names.picture).substr(0, 4), "\x89PNG");
    const std::string tiff = Contents(names.values).substr(0, 4);
    EXPECT_TRUE(tiff == "II*" + std::string(1, '\0') || tiff == "MM" + std::string(1, '\0') + "*") << tiff;
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"shot.png", "shot.tif"}));
}

// Either name held by a directory: the earlier file beside it stays as it
// was, no draft is left, and the message names the chosen file.
TEST_P(DraftFilesRefuse, ASaveOntoADirectoryChangesNothing) {
    std::string error;
    EXPECT_FALSE(SaveFrameFiles(FrameFileNamesFor(dir.Name("shot")), Ramp(), kFixedColourMap, "",
                                std::chrono::system_clock::now(), error));
    EXPECT_EQ(error, "The frame was not saved: " + dir.Name(held) + ": is not a regular file; not replacing it");
    EXPECT_EQ(Contents(dir.Name(other)), "earlier");
    EXPECT_TRUE(fs::is_directory(dir.Path() / held));
    EXPECT_EQ(Listing(dir.Path()), (std::set<std::string>{"shot.png", "shot.tif"}));
}

// Where the system refuses one of the files, the box says what the lowest
// layer said, word for word, after the save's own words: with the chosen
// name in place of the draft's, and nothing dropped on the way up.
struct RefusedStep {
    const char* name;
    const char* blocker;  // made a directory (or a file, for the parent) to refuse the step
    bool blockerIsAFile;
    const char* chosen;   // the name chosen, under the scratch directory
    const char* refused;  // the draft whose open the system refuses
};

class SaveFrameRefused : public ::testing::TestWithParam<RefusedStep> {};

TEST_P(SaveFrameRefused, CarriesTheSystemsReasonUpUnchanged) {
    const RefusedStep c = GetParam();
    Scratch dir;
    ASSERT_FALSE(dir.Path().empty());
    if (c.blockerIsAFile)
        Put(dir.Name(c.blocker), "a file, not a folder");
    else
        ASSERT_TRUE(fs::create_directory(dir.Path() / PathOf(c.blocker)));

    // What the lowest layer says of the draft's open, asked directly.
    const std::string draft = dir.Name(c.refused);
    std::string lowest;
    int fd = -1;
    ASSERT_FALSE(OpenOutputFile(draft, false, fd, lowest));
    EXPECT_EQ(fd, -1);
    ASSERT_EQ(lowest.rfind(draft + ": ", 0), 0u) << lowest;
    const std::string reason = lowest.substr(draft.size());  // ": what the system said"
    ASSERT_GT(reason.size(), 2u);

    const FrameFileNames names = FrameFileNamesFor(dir.Name(c.chosen));
    const std::string chosen = draft.substr(0, draft.size() - std::string(".part").size());
    std::string error;
    EXPECT_FALSE(SaveFrameFiles(names, Ramp(), kFixedColourMap, "", std::chrono::system_clock::now(), error));
    EXPECT_EQ(error, "The frame was not saved: " + chosen + reason);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SaveFrameRefused,
    ::testing::Values(RefusedStep{"PictureDraftTaken", "shot.png.part", false, "shot.png", "shot.png.part"},
                      RefusedStep{"ValuesDraftTaken", "shot.tif.part", false, "shot.png", "shot.tif.part"},
                      RefusedStep{"ParentIsAFile", "plain", true, "plain/shot.png", "plain/shot.png.part"}),
    [](const ::testing::TestParamInfo<RefusedStep>& info) { return std::string(info.param.name); });

}  // namespace
