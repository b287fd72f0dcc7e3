// Save Frame... in the real window, the same cases on every system: one question before anything is replaced,
// No keeps every file, a save that cannot be made says why and loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "tests/app/SaveFrameCases.h"

namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::set<std::wstring> Listing(const fs::path& dir) {
    std::set<std::wstring> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        names.insert(drive::Spelled(fs::relative(entry.path(), dir)));
    return names;
}

// Every file under the directory with what it holds.
std::map<std::wstring, std::string> Snapshot(const fs::path& dir) {
    std::map<std::wstring, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files[drive::Spelled(fs::relative(entry.path(), dir))] = Contents(entry.path());
    return files;
}

// The file's time set well in the past, so a replacement's time differs.
fs::file_time_type Aged(const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    return fs::last_write_time(path);
}

// Whether `path` was replaced after `before`, seen without opening it: Windows refuses to replace a file that
// is open, and a look at the contents could then fail the very save it waits for.
bool ReplacedSince(const fs::path& path, fs::file_time_type before) {
    std::error_code ec;
    const fs::file_time_type now = fs::last_write_time(path, ec);
    return !ec && now != before;
}

// Each `{name}` of the text made the path of that name in `dir`, as the system writes paths.
std::wstring Named(std::wstring text, const fs::path& dir) {
    for (std::size_t open; (open = text.find(L'{')) != std::wstring::npos;) {
        const std::size_t close = text.find(L'}', open);
        text.replace(open, close - open + 1, drive::Spelled(dir / drive::PathOf(text.substr(open + 1, close - open - 1))));
    }
    return text;
}

}  // namespace

namespace saveframe {

// Save as run.png beside a recording run.tif (and perhaps an earlier run.png): one question names every file
// that would be replaced; No keeps them all byte for byte, Yes replaces them.
struct ReplaceCase {
    const char* name;
    bool picture;  // run.png there before
    bool values;   // run.tif there before
    int answer;
    const wchar_t* question;  // {name}: that file's path
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class SaveFrameReplaces : public SavingFrames<ReplaceCase> {};

TEST_P(SaveFrameReplaces, AsksOnceNamingEveryFileAndNoKeepsThem) {
    // Stands for a long recording: what matters is that it stays byte for byte.
    std::string recording = "II*";
    for (int page = 0; page < 50; ++page) recording += "page " + std::to_string(page) + std::string(200, '\x7f');
    fs::file_time_type pictureBefore, valuesBefore;
    if (c.picture) {
        std::ofstream(dir / "run.png", std::ios::binary) << "an earlier picture";
        pictureBefore = Aged(dir / "run.png");
    }
    if (c.values) {
        std::ofstream(dir / "run.tif", std::ios::binary) << recording;
        valuesBefore = Aged(dir / "run.tif");
    }
    const std::map<std::wstring, std::string> filesBefore = Snapshot(dir);
    const fs::path startedIn = fs::current_path();

    PreviewAndStop();
    SaveAs(dir / "run.png", c.answer);
    steps.Then("the question", [&] { return answers.Boxes().size() == 2; })
        .Then("both written, if agreed", [&] {
            return c.answer == IDNO ||
                   (ReplacedSince(dir / "run.png", pictureBefore) && ReplacedSince(dir / "run.tif", valuesBefore) &&
                    Listing(dir) == std::set<std::wstring>{L"run.png", L"run.tif"});
        });
    CancelAndRun();

    ASSERT_EQ(answers.Boxes().size(), 2u);
    const drive::Answers::Box& asked = answers.Boxes()[1];
    EXPECT_EQ(asked.text, Named(c.question, dir));
    EXPECT_TRUE(asked.question);
    EXPECT_TRUE(asked.noByDefault);
    // Asked once: the chooser asks nothing of its own.
    EXPECT_EQ(answers.Choosers(), std::vector<std::wstring>{L"frame.png"});
    // The chooser leaves the program's current folder where it was.
    EXPECT_EQ(fs::current_path(), startedIn);
    if (c.answer == IDNO) {
        EXPECT_TRUE(Snapshot(dir) == filesBefore) << "a file changed after No";
        EXPECT_EQ(Listing(dir).size(), filesBefore.size());
        return;
    }
    EXPECT_EQ(Contents(dir / "run.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(Contents(dir / "run.tif").substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(Listing(dir), (std::set<std::wstring>{L"run.png", L"run.tif"}));
}

const ReplaceCase kReplaceCases[] = {
    {"RecordingBesideNo", false, true, IDNO, L"{run.tif} already exists.\nDo you want to replace it?"},
    {"RecordingBesideYes", false, true, IDYES, L"{run.tif} already exists.\nDo you want to replace it?"},
    {"BothNo", true, true, IDNO, L"{run.png} and {run.tif} already exist.\nDo you want to replace them?"},
    {"PictureOnlyYes", true, false, IDYES, L"{run.png} already exists.\nDo you want to replace it?"},
};

INSTANTIATE_TEST_SUITE_P(Both, SaveFrameReplaces,
                         ::testing::Combine(::testing::ValuesIn(kReplaceCases), ::testing::ValuesIn(kFolders)),
                         CaseName<::testing::TestParamInfo<SaveFrameReplaces::ParamType>>);

TEST_P(SaveFrameRefuses, SaysSoInABoxAndLosesNothing) {
    std::ofstream(dir / "shot.png", std::ios::binary) << "earlier picture";
    std::ofstream(dir / "shot.tif", std::ios::binary) << "earlier values";
    const fs::file_time_type pictureBefore = Aged(dir / "shot.png"), valuesBefore = Aged(dir / "shot.tif");
    if (c.blockedBy != nullptr) {
        ASSERT_TRUE(fs::create_directory(dir / drive::PathOf(c.blockedBy)));
    }
    if (c.earlier != nullptr) std::ofstream(dir / drive::PathOf(c.earlier), std::ios::binary) << "an earlier picture";
    const std::set<std::wstring> listingBefore = Listing(dir);
    std::map<std::wstring, std::string> filesBefore;

    PreviewAndStop();
    SaveAs(dir / "shot.png", IDYES);
    steps.Then("the earlier save replaced", [&] {
        return ReplacedSince(dir / "shot.png", pictureBefore) && ReplacedSince(dir / "shot.tif", valuesBefore) &&
               Listing(dir) == listingBefore;
    })
        .Do("note the files", [&] { filesBefore = Snapshot(dir); });
    // An earlier file of the name is agreed to be replaced: the refusal comes after.
    const std::size_t boxes = c.earlier != nullptr ? 4 : 3;
    SaveAs(dir / drive::PathOf(c.path), IDYES);
    steps.Then("the box saying why", [&] { return answers.Boxes().size() == boxes; });
    CancelAndRun();

    ASSERT_EQ(answers.Boxes().size(), boxes);
    EXPECT_EQ(answers.Boxes()[1].text, Named(L"{shot.png} and {shot.tif} already exist.\nDo you want to replace them?", dir));
    // A directory is no file to replace: only the earlier picture is asked about.
    if (c.earlier != nullptr) {
        EXPECT_EQ(answers.Boxes()[2].text,
                  Named(std::wstring(L"{") + c.earlier + L"} already exists.\nDo you want to replace it?", dir));
    }
    const drive::Answers::Box& said = answers.Boxes().back();
    EXPECT_FALSE(said.question);
    if (c.said != nullptr) {
        EXPECT_EQ(said.text, Named(c.said, dir));
    } else {
        EXPECT_EQ(said.text.rfind(L"The frame was not saved: ", 0), 0u);
        // It names the file that could not be made, the picture or the values.
        EXPECT_NE(said.text.find(drive::Spelled(fs::path(dir / drive::PathOf(c.path)).replace_extension("")) + L"."), std::wstring::npos)
            << drive::Spelled(dir);
    }
    EXPECT_EQ(said.text.find(L".part"), std::wstring::npos);
    EXPECT_EQ(answers.Choosers().size(), 2u);
    EXPECT_TRUE(Snapshot(dir) == filesBefore) << "a file changed";
    // No draft left behind.
    EXPECT_EQ(Listing(dir), listingBefore);
}

// Names every system's chooser hands back. One that also hands back names the others refuse (GTK's returns what
// was typed: a path through a file, the name of a directory) has those cases in that system's own tests.
const FailCase kFailCases[] = {
    {"ValuesNameTakenByADirectory", L"again.png", L"again.tif", L"again.png",
     L"The frame was not saved: {again.tif}: is not a regular file; not replacing it"},
};

INSTANTIATE_TEST_SUITE_P(Both, SaveFrameRefuses,
                         ::testing::Combine(::testing::ValuesIn(kFailCases), ::testing::ValuesIn(kFolders)),
                         CaseName<::testing::TestParamInfo<SaveFrameRefuses::ParamType>>);

}  // namespace saveframe
