// Save Frame...'s window cases every system shares: the fixture and the tables, so that a system can add cases
// only it can have to the same test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <string>
#include <tuple>

#include "app/OmbrixDlg.h"
#include "res/resource.h"
#include "tests/app/WindowDriver.h"

namespace saveframe {

struct Folder {
    const char* name;
    const wchar_t* leaf;
};

// The second folder is named in letters of three scripts, more than any one code page holds.
inline const Folder kFolders[] = {{"Plain", L"Bilder"}, {"BeyondAnyCodePage", L"Bilder-\u00e4\u20ac\u03bb"}};

inline void PrintTo(const Folder& f, std::ostream* os) { *os << f.name; }

// A new folder of the test's own, named with the folder's leaf, and gone with all in it at the end.
struct ScratchFolder {
    explicit ScratchFolder(const Folder& folder) {
        std::random_device random;
        path = std::filesystem::temp_directory_path() /
               drive::PathOf(L"ombrix-save-" + std::to_wstring(random()) + L"-" + folder.leaf);
        made = std::filesystem::create_directory(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
    bool made = false;
};

// Each case in each folder, with the board and the main dialog.
template <typename Case>
class SavingFrames : public ::testing::TestWithParam<std::tuple<Case, Folder>> {
protected:
    void SetUp() override {
        ASSERT_TRUE(board.Ok());
        ASSERT_TRUE(scratch.made);
    }

    // The port open, a frame on the screen, the preview stopped and its box answered.
    void PreviewAndStop() {
        steps.Then("the dialog on screen", [&] { return drive::Shown(dlg); })
            .Do("Open COM Port on the board's",
                [&] {
                    drive::SetText(dlg, IDC_PORT_NUMBER, board.Number());
                    drive::Click(dlg, IDC_OPEN_PORT);
                })
            .Then("the port open", [&] { return drive::Text(dlg, IDC_STATUS) == L"COM Port open successful."; })
            .Do("Start Preview", [&] { drive::Click(dlg, IDC_START_PREVIEW); })
            .Then("a frame shown", [&] { return drive::Text(dlg, IDC_MINMAX).rfind(L"Max= ", 0) == 0; })
            .Do("Stop Preview", [&] { drive::Click(dlg, IDC_STOP_PREVIEW); })
            .Then("the stop box answered", [&] { return answers.Boxes().size() == 1 && answers.Idle(); });
    }
    // Save Frame... to `chosen`, a question answered with `answer`.
    void SaveAs(const std::filesystem::path& chosen, int answer) {
        steps.Then("nothing showing before Save Frame...", [&] { return answers.Idle(); })
            .Do("the answers", [this, chosen, answer] {
                answers.ChooseFile(drive::Spelled(chosen));
                answers.AnswerQuestionsWith(answer);
                choosersBefore = answers.Choosers().size();
            });
        drive::SystemCommand(steps, dlg, IDM_SAVE_FRAME);
        steps.Then("the chooser answered", [&] { return answers.Choosers().size() == choosersBefore + 1; });
    }
    void CancelAndRun() {
        steps.Then("no box left", [&] { return answers.Idle(); }).Do("Cancel", [&] { drive::Click(dlg, IDCANCEL); });
        EXPECT_EQ(steps.RunModal(dlg), IDCANCEL);
    }

    const Case c = std::get<0>(this->GetParam());
    const ScratchFolder scratch{std::get<1>(this->GetParam())};
    const std::filesystem::path& dir = scratch.path;
    drive::BoardPort board;
    drive::Answers answers;
    drive::Steps steps;
    COmbrixDlg dlg;
    std::size_t choosersBefore = 0;
};

// An earlier save replaced, then a save that cannot be made: the chosen path, and what is put in its way first.
struct FailCase {
    const char* name;
    const wchar_t* path;       // in the folder
    const wchar_t* blockedBy;  // a directory made there first, or null
    const wchar_t* earlier;    // a file of an earlier save there first, or null
    const wchar_t* said;       // the whole box, {name}: that file's path; null: the file is named
};

inline void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class SaveFrameRefuses : public SavingFrames<FailCase> {};

// A case's name and its folder's, for the test's name.
template <typename Info>
std::string CaseName(const Info& info) {
    return std::string(std::get<0>(info.param).name) + "In" + std::get<1>(info.param).name;
}

}  // namespace saveframe
