// Save Frame... in the real window under Wine, previewing COM9 (with-port.py): one question before anything is replaced, a name held by a directory refused.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/OmbrixDlg.h"
#include "platform/ui/Ui.h"
#include "res/resource.h"
// The file chooser's control ids; after <windows.h>.
#include <dlgs.h>

namespace fs = std::filesystem;

namespace {

// The application object the main dialog looks for.
CWinApp theTestApp;

constexpr ULONGLONG kStepDeadlineMs = 20000;

// The steps run on a thread of their own, since the preview's loop takes
// only a couple of messages a frame and a timer's come last. The window
// thread answers a text asked for whenever it looks at its messages; never
// waited for without end, so a window thread that has stopped looking (the
// test ending) cannot hold the steps.
std::wstring TextOf(HWND hwnd) {
    wchar_t text[512] = {};
    DWORD_PTR copied = 0;
    ::SendMessageTimeoutW(hwnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_NORMAL, 2000, &copied);
    return text;
}

void SetText(HWND hwnd, const std::wstring& text) {
    DWORD_PTR done = 0;
    ::SendMessageTimeoutW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_NORMAL, 2000, &done);
}

DWORD g_windowThread = 0;

// The system calls it back with its own calling convention (stdcall on x86), which a lambda has not.
BOOL CALLBACK AddVisibleDialog(HWND hwnd, LPARAM list) {
    wchar_t name[16] = {};
    if (::IsWindowVisible(hwnd) && ::GetClassNameW(hwnd, name, 16) > 0 && std::wstring(name) == L"#32770")
        reinterpret_cast<std::vector<HWND>*>(list)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> VisibleDialogs() {
    std::vector<HWND> found;
    ::EnumThreadWindows(
        g_windowThread,
        AddVisibleDialog,
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The chooser's name field: the combo of the newer chooser or the edit of the older.
HWND NameFieldOf(HWND dialog) {
    HWND name = ::GetDlgItem(dialog, cmb13);
    return name != nullptr ? name : ::GetDlgItem(dialog, edt1);
}

// A message box: a dialog of the thread that is neither `main` nor a chooser.
HWND FindBox(HWND main) {
    for (HWND d : VisibleDialogs())
        if (d != main && NameFieldOf(d) == nullptr) return d;
    return nullptr;
}

HWND FindChooser() {
    for (HWND d : VisibleDialogs())
        if (NameFieldOf(d) != nullptr) return d;
    return nullptr;
}

// What a box says: its static texts that are not its icon.
std::wstring BoxText(HWND box) {
    std::wstring said;
    for (HWND c = ::GetWindow(box, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        wchar_t name[16] = {};
        ::GetClassNameW(c, name, 16);
        const auto style = static_cast<DWORD>(::GetWindowLongPtrW(c, GWL_STYLE));
        if (_wcsicmp(name, L"Static") == 0 && (style & SS_TYPEMASK) != SS_ICON) said += TextOf(c);
    }
    return said;
}

void Press(HWND dialog, int id) {
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
}

// Steps taken one after another while the window thread runs its loops
// (the dialog's, the preview's, a box's, the chooser's): each is tried every
// 20 ms until it says it is done. Past a step's deadline every dialog is
// asked to stop and close, so a window that never reacts fails the test.
class Steps {
public:
    Steps& Then(std::string what, std::function<bool()> step) {
        m_steps.push_back({std::move(what), std::move(step)});
        return *this;
    }
    void Start() {
        g_windowThread = ::GetCurrentThreadId();
        m_thread = std::thread([this] { Run(); });
    }
    // After the dialog has ended.
    void Finish() {
        m_ended = true;
        if (m_thread.joinable()) m_thread.join();
    }
    ~Steps() { Finish(); }
    // The step that was never done, or empty.
    std::string Stuck() const { return m_next < m_steps.size() ? m_steps[m_next].what : std::string(); }

private:
    struct Step {
        std::string what;
        std::function<bool()> step;
    };

    void Run() {
        ULONGLONG deadline = ::GetTickCount64() + kStepDeadlineMs;
        while (m_next < m_steps.size() && !m_ended) {
            if (m_steps[m_next].step()) {
                std::printf("done: %s\n", m_steps[m_next].what.c_str());
                std::fflush(stdout);
                ++m_next;
                deadline = ::GetTickCount64() + kStepDeadlineMs;
                continue;
            }
            if (::GetTickCount64() > deadline) {
                std::printf("not done in time: %s\n", m_steps[m_next].what.c_str());
                std::fflush(stdout);
                while (!m_ended) {
                    for (HWND d : VisibleDialogs()) {
                        Press(d, IDC_STOP_PREVIEW);
                        Press(d, IDCANCEL);
                    }
                    ::Sleep(100);
                }
                return;
            }
            ::Sleep(20);
        }
    }

    std::vector<Step> m_steps;
    std::size_t m_next = 0;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

class MainDialog : public COmbrixDlg {
public:
    std::atomic<HWND> hwnd{nullptr};  // read by the steps' thread

protected:
    BOOL OnInitDialog() override {
        const BOOL result = COmbrixDlg::OnInitDialog();
        hwnd = GetSafeHwnd();
        return result;
    }
};

std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file's size from its directory entry, without opening it (-1: none). A step
// must never hold a file the window is about to replace: the system refuses to
// replace a file open without FILE_SHARE_DELETE, as every stream opens it
// ("Access denied"), so a look at the contents could fail the save it waits for.
long long SizeOf(const fs::path& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Whether `path` was replaced after `before`, seen without opening it, for
// the same reason.
bool ReplacedSince(const fs::path& path, fs::file_time_type before) {
    std::error_code ec;
    const fs::file_time_type now = fs::last_write_time(path, ec);
    return !ec && now != before;
}

// The file's time set well in the past, so a replacement's time differs.
fs::file_time_type Aged(const fs::path& path) {
    const fs::file_time_type then = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, then);
    return fs::last_write_time(path);
}

std::set<std::wstring> Listing(const fs::path& dir) {
    std::set<std::wstring> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().wstring());
    return names;
}

// The port open, a frame on the screen, the preview stopped and its box answered.
void PreviewAndStop(Steps& steps, MainDialog& dlg) {
    steps.Then("Open COM Port on 9",
               [&] {
                   if (dlg.hwnd == nullptr || !::IsWindowVisible(dlg.hwnd)) return false;
                   SetText(::GetDlgItem(dlg.hwnd, IDC_PORT_NUMBER), L"9");
                   Press(dlg.hwnd, IDC_OPEN_PORT);
                   return true;
               })
        .Then("the port open",
              [&] { return TextOf(::GetDlgItem(dlg.hwnd, IDC_STATUS)) == L"COM Port open successful."; })
        .Then("Start Preview",
              [&] {
                  Press(dlg.hwnd, IDC_START_PREVIEW);
                  return true;
              })
        .Then("a frame shown, then Stop Preview",
              [&] {
                  const std::wstring shown = TextOf(::GetDlgItem(dlg.hwnd, IDC_MINMAX));
                  if (std::wstring_view(shown).substr(0, 5) != L"Max= ") return false;
                  Press(dlg.hwnd, IDC_STOP_PREVIEW);
                  return true;
              })
        .Then("the stop box answered", [&] {
            HWND box = FindBox(dlg.hwnd);
            if (box == nullptr) return false;
            Press(box, IDOK);
            return true;
        });
}

// Save Frame... to `chosen`; the chooser itself asks nothing. When `asked`
// is given, the one question that follows is awaited, its text kept there,
// and answered with `answer`; then `after` until it is done.
void SaveAs(Steps& steps, MainDialog& dlg, const fs::path& chosen, std::wstring* asked, int answer,
            std::function<bool()> after) {
    steps.Then("Save Frame...",
               [&] {
                   if (FindBox(dlg.hwnd) != nullptr || FindChooser() != nullptr) return false;
                   ::PostMessageW(dlg.hwnd, WM_SYSCOMMAND, IDM_SAVE_FRAME, 0);
                   return true;
               })
        .Then("the name chosen",
              [chosen] {
                  HWND chooser = FindChooser();
                  if (chooser == nullptr) return false;
                  SetText(NameFieldOf(chooser), chosen.wstring());
                  Press(chooser, IDOK);
                  return true;
              })
        .Then("the chooser gone, with no question of its own", [] { return FindChooser() == nullptr; });
    if (asked != nullptr) {
        // An answer can come before the box takes it (seen under Wine): it is
        // given again until the box has gone.
        steps.Then("the question answered, until it has gone", [&dlg, asked, answer] {
            HWND box = FindBox(dlg.hwnd);
            if (box != nullptr && ::GetDlgItem(box, IDYES) != nullptr) {
                *asked = BoxText(box);
                Press(box, answer);
                return false;
            }
            return !asked->empty();
        });
    }
    steps.Then("saved", std::move(after));
}

// Once no box is left, Cancel; the steps run against the dialog, which ends
// with IDCANCEL, and none of them was left waiting.
void CancelAndRun(Steps& steps, MainDialog& dlg) {
    steps.Then("Cancel", [&] {
        if (FindBox(dlg.hwnd) != nullptr) return false;
        Press(dlg.hwnd, IDCANCEL);
        return true;
    });
    steps.Start();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    steps.Finish();
    EXPECT_EQ(steps.Stuck(), "");
}

struct Folder {
    const char* name;
    const wchar_t* leaf;
};

// A new folder of the test's own, named with the folder leaf under test, and
// gone with all in it at the end.
struct ScratchFolder {
    explicit ScratchFolder(const std::wstring& prefix, const Folder& folder) {
        std::random_device random;
        path = fs::temp_directory_path() / (prefix + std::to_wstring(random()) + L"-" + folder.leaf);
        made = fs::create_directory(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
    bool made = false;
};

class SaveFrame : public ::testing::TestWithParam<Folder> {};

TEST_P(SaveFrame, ReplacesAnEarlierSaveAndRefusesANameHeldByADirectoryBeforeEitherFileMoves) {
    const ScratchFolder scratch(L"ombrix-save-", GetParam());
    ASSERT_TRUE(scratch.made);
    const fs::path& dir = scratch.path;
    std::ofstream(dir / "shot.png", std::ios::binary) << "earlier picture";
    const std::string earlierValues = "earlier values";
    std::ofstream(dir / "shot.tif", std::ios::binary) << earlierValues;
    std::ofstream(dir / "again.png", std::ios::binary) << "earlier picture";
    ASSERT_TRUE(fs::create_directory(dir / "again.tif"));

    const fs::path startedIn = fs::current_path();
    MainDialog dlg;
    Steps steps;
    std::wstring refused;
    PreviewAndStop(steps, dlg);
    std::wstring firstSaid;
    std::wstring firstAsked, secondAsked;
    SaveAs(steps, dlg, dir / "shot.png", &firstAsked, IDYES, [&] {
        // A box here says why the save failed.
        if (HWND box = FindBox(dlg.hwnd)) {
            firstSaid = BoxText(box);
            Press(box, IDOK);
            return true;
        }
        // The new values in place of the earlier (a rename: all or nothing).
        const long long size = SizeOf(dir / "shot.tif");
        return size >= 0 && size != static_cast<long long>(earlierValues.size());
    });
    SaveAs(steps, dlg, dir / "again.png", &secondAsked, IDYES, [&] {
        HWND box = FindBox(dlg.hwnd);
        if (box == nullptr) return false;
        refused = BoxText(box);
        Press(box, IDOK);
        return true;
    });
    CancelAndRun(steps, dlg);
    EXPECT_EQ(firstSaid, L"");
    EXPECT_EQ(firstAsked, (dir / "shot.png").wstring() + L" and " + (dir / "shot.tif").wstring() +
                              L" already exist.\nDo you want to replace them?");
    // The directory is no file to replace: the refusal says so after.
    EXPECT_EQ(secondAsked, (dir / "again.png").wstring() + L" already exists.\nDo you want to replace it?");
    // The chooser leaves the program's current folder where it was.
    EXPECT_EQ(fs::current_path(), startedIn);

    EXPECT_EQ(Contents(dir / "shot.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(Contents(dir / "shot.tif").substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(Contents(dir / "again.png"), "earlier picture");
    EXPECT_TRUE(fs::is_directory(dir / "again.tif"));
    EXPECT_EQ(refused, L"The frame was not saved: " + (dir / "again.tif").wstring() +
                           L": is not a regular file; not replacing it");
    // No draft left behind.
    EXPECT_EQ(Listing(dir), (std::set<std::wstring>{L"shot.png", L"shot.tif", L"again.png", L"again.tif"}));
}

// A recording run.tif beside the run.png chosen: the question names it, No
// keeps it byte for byte (and makes no run.png), Yes replaces it.
TEST_P(SaveFrame, AsksAboutTheRecordingBesideThePictureNoKeepsItYesReplacesIt) {
    const ScratchFolder scratch(L"ombrix-replace-", GetParam());
    ASSERT_TRUE(scratch.made);
    const fs::path& dir = scratch.path;
    std::string recording = "II*";
    for (int page = 0; page < 50; ++page) recording += "page " + std::to_string(page) + std::string(200, '\x7f');
    std::ofstream(dir / "run.tif", std::ios::binary) << recording;
    const fs::file_time_type recordingBefore = Aged(dir / "run.tif");

    MainDialog dlg;
    Steps steps;
    std::wstring askedFirst, askedAgain;
    std::string kept;
    std::set<std::wstring> listingKept;
    PreviewAndStop(steps, dlg);
    SaveAs(steps, dlg, dir / "run.png", &askedFirst, IDNO, [&] {
        if (FindBox(dlg.hwnd) != nullptr) return false;
        kept = Contents(dir / "run.tif");
        listingKept = Listing(dir);
        return true;
    });
    SaveAs(steps, dlg, dir / "run.png", &askedAgain, IDYES,
           [&] { return ReplacedSince(dir / "run.tif", recordingBefore) || FindBox(dlg.hwnd); });
    CancelAndRun(steps, dlg);

    const std::wstring question = (dir / "run.tif").wstring() + L" already exists.\nDo you want to replace it?";
    EXPECT_EQ(askedFirst, question);
    EXPECT_TRUE(kept == recording) << "the recording changed after No";
    EXPECT_EQ(listingKept, std::set<std::wstring>{L"run.tif"});
    EXPECT_EQ(askedAgain, question);
    EXPECT_EQ(Contents(dir / "run.png").substr(0, 4), "\x89PNG");
    EXPECT_EQ(Contents(dir / "run.tif").substr(0, 4), std::string("II*\0", 4));
    EXPECT_EQ(Listing(dir), (std::set<std::wstring>{L"run.png", L"run.tif"}));
}

// The second a folder named in letters from three scripts, more than any one code page holds.
INSTANTIATE_TEST_SUITE_P(Folders, SaveFrame,
                         ::testing::Values(Folder{"Plain", L"Bilder"},
                                           Folder{"BeyondAnyCodePage", L"Bilder-\u00e4\u20ac\u03bb"}),
                         [](const ::testing::TestParamInfo<Folder>& info) { return std::string(info.param.name); });

}  // namespace
