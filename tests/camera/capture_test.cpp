// ombrix-capture as a program: pictures and read-out lines against what the board sent, its endings, the
// names it refuses. One suite for both systems: the cases run against the Linux program, and against
// ombrix-capture.exe under Wine when tests/windows starts this program with OMBRIX_CAPTURE_EXE set
// (capture_viewer.h); cases only one system can have say so and are skipped on the other.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/Render.h"
#include "tests/camera/capture_viewer.h"
#include "tests/camera/png_file.h"
#include "tests/TempDir.h"
#include "tests/TextFile.h"
#include "tests/camera/independent_render.h"
#include "tests/tools/ChildProcess.h"

#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tool_test::ChildProcess;
using capture_test::Told;
using capture_test::Viewer;
using capture_test::WineViewer;

using png_test::DecodedPng;
using png_test::ReadPng;

using text_test::Lines;
using text_test::ReadAll;

using Clock = std::chrono::steady_clock;

// One frame on the wire at 230400 baud, and what a fault or a stop may take beyond it.
constexpr double kFrameSeconds = (1 + 60 * 82 * 2) / (230400 / 10.0);
constexpr double kWithin = 1.5;
constexpr auto kGiveUp = 20s;

const Viewer& TheViewer() {
    static const std::unique_ptr<Viewer> viewer = []() -> std::unique_ptr<Viewer> {
        const char* exe = std::getenv("OMBRIX_CAPTURE_EXE");
        if (exe == nullptr) return std::make_unique<capture_test::LinuxViewer>(OMBRIX_CAPTURE_PROGRAM);
        auto need = [](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value ? value : "");
        };
        return std::make_unique<WineViewer>(need("OMBRIX_WINE_RUN"), fs::weakly_canonical(need("OMBRIX_WINE_PREFIX")),
                                            exe, fs::weakly_canonical(need("OMBRIX_CAPTURE_WORK")));
    }();
    return *viewer;
}

class WinePrefix : public ::testing::Environment {
public:
    void SetUp() override {
        if (const auto* wine = dynamic_cast<const WineViewer*>(&TheViewer())) {
            ASSERT_EQ(wine->Prepare(), "");
        }
    }
    void TearDown() override {
        if (const auto* wine = dynamic_cast<const WineViewer*>(&TheViewer())) wine->Finish();
    }
};
const auto* const g_winePrefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

// A terminal's settings through its own name; none once the board has gone.
std::optional<termios> SettingsOf(const std::string& tty) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    termios t{};
    const bool ok = tcgetattr(fd, &t) == 0;
    close(fd);
    if (!ok) return std::nullopt;
    return t;
}

// Left slow and with XON/XOFF by another program: a run must change both, then give them back.
bool SetNotAsTheLink(const std::string& tty) {
    const int fd = open(tty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios t{};
    bool ok = tcgetattr(fd, &t) == 0;
    t.c_iflag |= IXON;
    cfsetspeed(&t, B9600);
    ok = ok && tcsetattr(fd, TCSANOW, &t) == 0;
    close(fd);
    return ok;
}

// Whether a file has been opened since last asked, by anyone: so also whether a name the system took for
// a device opened the board's terminal.
class Opens {
public:
    explicit Opens(const std::string& path) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        m_ok = m_fd >= 0 && inotify_add_watch(m_fd, path.c_str(), IN_OPEN) >= 0;
    }
    ~Opens() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_ok; }
    bool Opened() {
        char buf[4096];
        bool any = false;
        while (read(m_fd, buf, sizeof buf) > 0) any = true;
        return any;
    }

private:
    int m_fd;
    bool m_ok = false;
};

// Each page's pixel bytes, from a little-endian TIFF with one strip a page.
std::vector<std::string> TiffStrips(const fs::path& path) {
    const std::string data = ReadAll(path);
    auto u16 = [&](std::size_t at) {
        return at + 2 > data.size() ? 0u
                                    : static_cast<unsigned>(static_cast<unsigned char>(data[at])) |
                                          static_cast<unsigned>(static_cast<unsigned char>(data[at + 1])) << 8;
    };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    std::vector<std::string> strips;
    if (data.compare(0, 4, std::string("II*\0", 4)) != 0) return strips;
    for (std::size_t at = u32(4); at != 0 && at < data.size() && strips.size() < 100000;) {
        const unsigned n = u16(at);
        std::size_t offset = 0, count = 0;
        for (unsigned i = 0; i < n; ++i) {
            const std::size_t tag = at + 2 + 12 * i;
            if (u16(tag) == 273) offset = u32(tag + 8);
            if (u16(tag) == 279) count = u32(tag + 8);
        }
        strips.push_back(offset + count <= data.size() ? data.substr(offset, count) : std::string());
        at = u32(at + 2 + 12 * n);
    }
    return strips;
}

// The values of a frame as a 16-bit little-endian strip holds them.
std::string AsStrip(const FrameBuffer& f) {
    std::string strip;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            const int v = FramePixel(f, x, y);
            strip += static_cast<char>(v & 0xFF);
            strip += static_cast<char>(v >> 8);
        }
    return strip;
}

std::vector<std::string> Listed(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

class Capture : public ::testing::Test {
protected:
    Capture() {
        if (tmp.Ok()) fs::create_directories(dir / "dosdevices");
    }
    ~Capture() override {
        if (board) board->Stop();
    }
    void StartBoard(BoardOptions options, int port = 1) {
        board = std::make_unique<SimBoard>(options);
        ASSERT_TRUE(board->Start());
        ASSERT_TRUE(viewer.MapPort(port, *board, dir)) << "COM" << port;
    }
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        auto child = viewer.Start(args, dir, cwd);
        EXPECT_TRUE(child->Started());
        return child;
    }
    // Runs the program to its end; its exit status.
    int RunCapture(const std::vector<std::string>& args, const fs::path& cwd = {}) {
        auto child = Start(args, cwd);
        const int status = child->Wait(kGiveUp);
        out = Told(child->Out());
        err = Told(child->Err());
        return status;
    }
    std::string Name(const fs::path& path) const { return viewer.Name(path); }
    std::string Restored(const std::optional<termios>& t) const {
        return t ? viewer.RestoredSettings(*t) : std::string("(gone)");
    }
    std::vector<std::string> ExpectedLines(const std::vector<FrameBuffer>& frames) {
        std::vector<std::string> lines;
        for (const auto& f : frames) {
            const render_test::Picture p = render_test::Expected(f);
            char text[64];
            std::snprintf(text, sizeof text, "Max= %d, Min= %d", p.maximum, p.minimum);
            lines.push_back(text);
        }
        return lines;
    }

    const Viewer& viewer = TheViewer();
    testdir::TempDir tmp{"capture-test"};
    const fs::path dir = tmp.Path();
    std::unique_ptr<SimBoard> board;
    std::string out;
    std::string err;
};

#define ONLY_ON_LINUX() \
    if (viewer.Windows()) GTEST_SKIP() << "the Linux program's own"
#define ONLY_ON_WINDOWS() \
    if (!viewer.Windows()) GTEST_SKIP() << "the Windows program's own"

BoardOptions Unpaced(BoardFault fault = BoardFault::None, int afterFrames = 0) {
    BoardOptions o;
    o.paced = false;
    o.fault = fault;
    o.afterFrames = afterFrames;
    o.seed = 3;
    return o;
}

struct PngCase {
    const char* name;
    const char* port;  // as typed
    int com;           // the port it must reach
    int scale;
    int frames;  // enough for the files to fall behind the link, unpaced
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class CapturePng : public Capture, public ::testing::WithParamInterface<PngCase> {};

TEST_P(CapturePng, PicturesAndLinesMatchTheFramesSent) {
    const PngCase& c = GetParam();
    if (viewer.Windows() && c.com != 1) GTEST_SKIP() << "COM1 is the prefix's one port";
    StartBoard(Unpaced(), c.com);
    std::vector<std::string> args = {"--port", c.port, "--frames", std::to_string(c.frames), "--out",
                                     Name(dir / "out")};
    if (c.scale != 1) args.insert(args.end(), {"--scale", std::to_string(c.scale)});
    ASSERT_EQ(RunCapture(args), 0) << err;

    const auto sent = board->SentFrames();
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(c.frames));
    EXPECT_EQ(Lines(out), ExpectedLines(sent));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05zu.png", i + 1);
        const DecodedPng png = ReadPng(dir / "out" / name);
        ASSERT_TRUE(png.ok) << name;
        ASSERT_EQ(png.width, 80 * c.scale);
        ASSERT_EQ(png.height, 60 * c.scale);
        const render_test::Picture want = render_test::Expected(sent[i]);
        for (int y = 0; y < png.height; ++y)
            for (int x = 0; x < png.width; ++x)
                ASSERT_EQ(png.At(x, y), want.pixels[static_cast<std::size_t>(y / c.scale)][static_cast<std::size_t>(x / c.scale)])
                    << name << " at " << x << "," << y;
    }
    char next[32];
    std::snprintf(next, sizeof next, "frame-%05d.png", c.frames + 1);
    EXPECT_FALSE(fs::exists(dir / "out" / next));
}

INSTANTIATE_TEST_SUITE_P(Ports, CapturePng,
                         ::testing::Values(PngCase{"com1", "1", 1, 1, 3}, PngCase{"com3", "3", 3, 1, 3},
                                           PngCase{"com12_scaled", "12", 12, 6, 3},
                                           PngCase{"com1_scaled_many", "1", 1, 6, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, Pgm16HoldsTheRawValues) {
    StartBoard(Unpaced(BoardFault::HighValues));
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--out", Name(dir / "raw"), "--format", "pgm16"}), 0)
        << err;
    const auto sent = board->SentFrames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Lines(out), ExpectedLines(sent));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        const std::string pgm = ReadAll(dir / "raw" / ("frame-0000" + std::to_string(i + 1) + ".pgm"));
        const std::string head = "P5\n80 60\n65535\n";
        ASSERT_EQ(pgm.size(), head.size() + 80 * 60 * 2);
        ASSERT_EQ(pgm.substr(0, head.size()), head);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                const std::size_t at = head.size() + static_cast<std::size_t>(y * 80 + x) * 2;
                const int v = static_cast<unsigned char>(pgm[at]) << 8 | static_cast<unsigned char>(pgm[at + 1]);
                ASSERT_EQ(v, FramePixel(sent[i], x, y)) << x << "," << y;
            }
    }
}

TEST_F(Capture, Tiff16PagesHoldTheRawValues) {
    StartBoard(Unpaced(BoardFault::HighValues));
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "3", "--out", Name(dir / "run.tif"), "--format", "tiff16"}), 0)
        << err;
    const auto sent = board->SentFrames();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Lines(out), ExpectedLines(sent));
    const auto strips = TiffStrips(dir / "run.tif");
    ASSERT_EQ(strips.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(strips[i] == AsStrip(sent[i])) << "page " << i + 1;
}

TEST_F(Capture, WithoutOutWritesNoFilesAndPrintsTheLines) {
    StartBoard(Unpaced());
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2"}), 0) << err;
    EXPECT_EQ(Lines(out), ExpectedLines(board->SentFrames()));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // dosdevices only
    EXPECT_EQ(err.find('\r'), std::string::npos) << "no progress line when stderr is not a terminal";
}

// What a terminal shows after `text`: its lines, each as the carriage
// returns left it, trailing blanks dropped; the last is where the cursor is.
std::vector<std::string> Screen(const std::string& text) {
    std::vector<std::string> lines(1);
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            lines.emplace_back();
            column = 0;
        } else {
            std::string& line = lines.back();
            if (line.size() <= column) line.resize(column + 1, ' ');
            line[column++] = c;
        }
    }
    for (auto& line : lines) line.erase(line.find_last_not_of(' ') + 1);
    return lines;
}

struct ProgressCase {
    const char* name;
    BoardOptions board;
    const char* frames;
    int status;
    const char* says;  // the last line on the terminal before the prompt; empty: none
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class CaptureProgress : public Capture, public ::testing::WithParamInterface<ProgressCase> {};

// With the program's standard output and error on one terminal, as a user
// runs it: the progress line is drawn, every read-out line and message stands
// on a line of its own, and the progress line is gone at the end.
TEST_P(CaptureProgress, NeverGluedToTheLinesAndGoneAtTheEnd) {
    const ProgressCase& c = GetParam();
    ONLY_ON_LINUX();
    StartBoard(c.board);
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string env = "OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string();
    char* const argv[] = {const_cast<char*>(OMBRIX_CAPTURE_PROGRAM), const_cast<char*>("--port"),
                          const_cast<char*>("1"), const_cast<char*>("--frames"), const_cast<char*>(c.frames), nullptr};
    char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int tty = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_RDWR);
        if (tty < 0 || null < 0) _exit(126);
        dup2(null, 0);
        dup2(tty, 1);
        dup2(tty, 2);
        execve(argv[0], argv, envp);
        _exit(127);
    }
    ASSERT_GT(pid, 0);

    // Read until the program has closed the terminal (read fails then).
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ASSERT_GT(left.count(), 0) << text;
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << status;

    const std::vector<FrameBuffer> sent = board->SentFrames();
    ASSERT_GE(sent.size(), 2u);
    // It was there while the frames came.
    EXPECT_NE(text.find("\rframe 1  "), std::string::npos) << text;
    EXPECT_NE(text.find("\rframe " + std::to_string(sent.size()) + "  "), std::string::npos) << text;
    EXPECT_NE(text.find(" fps"), std::string::npos) << text;

    std::vector<std::string> want = ExpectedLines(sent);
    if (std::string(c.says).empty() == false) want.push_back(c.says);
    want.push_back("");  // the cursor's line, blank: the progress is gone
    EXPECT_EQ(Screen(text), want) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CaptureProgress,
    ::testing::Values(ProgressCase{"frames_asked_for", Unpaced(), "3", 0, ""},
                      ProgressCase{"board_stops", Unpaced(BoardFault::SilentAfter, 2), "5", 1,
                                   "Data Acquisition Failure."}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFailCase {
    const char* name;
    const char* port;
};

void PrintTo(const OpenFailCase& c, std::ostream* os) { *os << c.name; }

class CaptureOpenFails : public Capture, public ::testing::WithParamInterface<OpenFailCase> {};

TEST_P(CaptureOpenFails, ExitsWithTheMessage) {
    ONLY_ON_LINUX();
    // com4 leads to something that is not a terminal.
    fs::create_symlink("/dev/null", dir / "dosdevices" / "com4");
    EXPECT_EQ(RunCapture({"--port", GetParam().port, "--frames", "1"}), 1);
    EXPECT_NE(err.find("Error Creating Com Port Interface.\n"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Ports, CaptureOpenFails,
                         ::testing::Values(OpenFailCase{"not_a_terminal", "4"}, OpenFailCase{"no_such_link", "COM4"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, FrameFailureExitsWithTheMessageAfterTheGoodFrames) {
    StartBoard(Unpaced(BoardFault::SilentAfter, 2));
    EXPECT_EQ(RunCapture({"--port", "1", "--frames", "5", "--out", Name(dir / "out")}), 1);
    EXPECT_NE(err.find("Data Acquisition Failure.\n"), std::string::npos) << err;
    EXPECT_EQ(Lines(out), ExpectedLines(board->SentFrames()));
    EXPECT_EQ(Lines(out).size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "out" / "frame-00002.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "frame-00003.png"));
}

enum class Plant { SymlinkToVictim, DanglingSymlink, HardLinkToVictim, Fifo, Directory, OldFrame };

struct PlantCase {
    const char* name;
    Plant plant;
    const char* format;
    const char* says;         // empty: the file is written
    const char* windowsSays;  // where Windows differs; nullptr: as on Linux
    bool onWindows = true;
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class CapturePlantedNames : public Capture, public ::testing::WithParamInterface<PlantCase> {};

// Whatever stands in the output directory under the first frame's name, the
// program writes nowhere but a regular file of its own there.
TEST_P(CapturePlantedNames, WriteOnlyAPlainFileOfTheirOwn) {
    const PlantCase& c = GetParam();
    if (viewer.Windows() && !c.onWindows) GTEST_SKIP() << "not a name Windows can be given";
    const std::string says = viewer.Windows() && c.windowsSays ? c.windowsSays : c.says;
    StartBoard(Unpaced());
    const fs::path outDir = dir / "out";
    fs::create_directories(outDir);
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "someone's file";
    const std::string format = c.format;
    // tiff16 names its one file itself, and opens it before the port.
    const bool tiff = format == "tiff16";
    const fs::path frame = tiff ? outDir / "run.tif" : outDir / ("frame-00001." + std::string(format == "png" ? "png" : "pgm"));
    const fs::path elsewhere = dir / "elsewhere";
    switch (c.plant) {
    case Plant::SymlinkToVictim: fs::create_symlink(victim, frame); break;
    case Plant::DanglingSymlink: fs::create_symlink(elsewhere, frame); break;
    case Plant::HardLinkToVictim: fs::create_hard_link(victim, frame); break;
    case Plant::Fifo: ASSERT_EQ(mkfifo(frame.c_str(), 0600), 0); break;
    case Plant::Directory: fs::create_directories(frame); break;
    case Plant::OldFrame: std::ofstream(frame) << "an old frame, longer than the header of a new one"; break;
    }

    const int status =
        RunCapture({"--port", "1", "--frames", "2", "--out", Name(tiff ? frame : outDir), "--format", c.format});
    EXPECT_EQ(ReadAll(victim), "someone's file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    if (says.empty()) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(frame)));
        const std::string written = ReadAll(frame);
        EXPECT_EQ(written.substr(0, 4), format == "png" ? "\x89PNG" : tiff ? std::string("II*\0", 4) : "P5\n8");
        EXPECT_EQ(written.find("an old frame"), std::string::npos);
        return;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "ombrix-capture: " + Name(frame) + ": " + says + "\n");
    // The frame's file is made by the writer beside the link: the refusal
    // ends the run at the link's next look, so the second frame's line comes
    // too when the writer had not yet made the first file by then.
    if (tiff)
        EXPECT_EQ(Lines(out).size(), 0u);
    else
        EXPECT_TRUE(Lines(out).size() == 1u || Lines(out).size() == 2u) << out;
    EXPECT_FALSE(fs::exists(outDir / "frame-00002.png"));
}

INSTANTIATE_TEST_SUITE_P(
    Plants, CapturePlantedNames,
    // Wine shows a symbolic link as what it names: one to a file is written through (which on Windows, where
    // it is a reparse point, is refused); one to nothing cannot be looked at.
    ::testing::Values(
        PlantCase{"symlink_to_victim", Plant::SymlinkToVictim, "png", "is a symbolic link; not writing through it",
                  nullptr, false},
        PlantCase{"symlink_to_victim_pgm", Plant::SymlinkToVictim, "pgm16",
                  "is a symbolic link; not writing through it", nullptr, false},
        PlantCase{"dangling_symlink", Plant::DanglingSymlink, "png", "is a symbolic link; not writing through it",
                  "is not a regular file; not writing to it"},
        PlantCase{"hard_link_to_victim", Plant::HardLinkToVictim, "png", "has other names (hard links); not writing to it",
                  nullptr},
        // Opened for writing, a FIFO would wait for a reader without end.
        PlantCase{"fifo", Plant::Fifo, "png", "is not a regular file; not writing to it", nullptr},
        PlantCase{"directory", Plant::Directory, "png", "is not a regular file; not writing to it", nullptr},
        PlantCase{"old_frame", Plant::OldFrame, "png", "", nullptr},
        PlantCase{"old_frame_pgm", Plant::OldFrame, "pgm16", "", nullptr},
        PlantCase{"symlink_to_victim_tiff", Plant::SymlinkToVictim, "tiff16",
                  "is a symbolic link; not writing through it", nullptr, false},
        // A recording is written under a draft name and put in place: the link to nothing is replaced.
        PlantCase{"dangling_symlink_tiff", Plant::DanglingSymlink, "tiff16",
                  "is a symbolic link; not writing through it", ""},
        PlantCase{"hard_link_to_victim_tiff", Plant::HardLinkToVictim, "tiff16",
                  "has other names (hard links); not writing to it", nullptr},
        PlantCase{"fifo_tiff", Plant::Fifo, "tiff16", "is not a regular file; not writing to it", nullptr},
        PlantCase{"directory_tiff", Plant::Directory, "tiff16", "is not a regular file; not writing to it", nullptr},
        PlantCase{"old_file_tiff", Plant::OldFrame, "tiff16", "", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class CaptureBadArgs : public Capture, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CaptureBadArgs, SaysWhyAndExits2) {
    StartBoard(Unpaced());
    EXPECT_EQ(RunCapture(GetParam().args), 2);
    EXPECT_EQ(err, std::string("ombrix-capture: ") + GetParam().says + "\nTry 'ombrix-capture --help'.\n");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(board->RequestsSeen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Args, CaptureBadArgs,
    ::testing::Values(ArgsCase{"nothing", {}, "--port is required"},
                      ArgsCase{"no_port", {"--frames", "2"}, "--port is required"},
                      ArgsCase{"port_without_value", {"--port"}, "option '--port' requires an argument"},
                      ArgsCase{"unknown", {"--port", "1", "--fast"}, "unrecognized option '--fast'"},
                      ArgsCase{"unknown_with_value", {"--port=1", "--fast=yes"}, "unrecognized option '--fast=yes'"},
                      ArgsCase{"ambiguous", {"--port", "1", "--f", "2"},
                               "option '--f' is ambiguous; possibilities: '--frames' '--format'"},
                      ArgsCase{"operand", {"--port", "1", "3"}, "extra operand '3'"},
                      // A number that names no port is refused as ombrix-port refuses it.
                      ArgsCase{"port_letters", {"--port", "x"}, "'x' is not a COM number: give 1 to 256"},
                      ArgsCase{"port_empty", {"--port="}, "'' is not a COM number: give 1 to 256"},
                      ArgsCase{"port_zero", {"--port", "0"}, "'0' is not a COM number: give 1 to 256"},
                      ArgsCase{"port_beyond_256", {"--port", "300"}, "'300' is not a COM number: give 1 to 256"},
                      ArgsCase{"frames_zero", {"--port", "1", "--frames", "0"}, "--frames takes a number from 1, not '0'"},
                      ArgsCase{"frames_word", {"--port", "1", "--frames=two"}, "--frames takes a number from 1, not 'two'"},
                      ArgsCase{"format", {"--port", "1", "--format", "jpeg"}, "--format is png, pgm16 or tiff16, not 'jpeg'"},
                      ArgsCase{"scale_zero", {"--port", "1", "--scale", "0"}, "--scale takes a number from 1 to 64, not '0'"},
                      ArgsCase{"scale_with_pgm", {"--port", "1", "--format", "pgm16", "--scale", "6"},
                               "--scale is for png only"},
                      ArgsCase{"scale_with_tiff", {"--port", "1", "--format", "tiff16", "--scale", "2"},
                               "--scale is for png only"}),
    [](const auto& info) { return std::string(info.param.name); });

// One line of /proc/PID/status ("SigPnd:" ...) as a signal mask.
unsigned long long StatusMask(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()), nullptr, 16);
    }
    return 0;
}

bool Pending(pid_t pid, int sig) {
    const unsigned long long bit = 1ull << (sig - 1);
    return ((StatusMask(pid, "SigPnd:") | StatusMask(pid, "ShdPnd:")) & bit) != 0;
}

// The program sits in a write to its standard output that cannot go on (on
// whichever of its threads writes the read-out lines).
bool BlockedWritingStdout(pid_t pid) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "syscall");
        std::string number;
        std::string fd;
        in >> number >> fd;
        if (number == std::to_string(SYS_write) && fd == "0x1") return true;
    }
    return false;
}

template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

enum class Ending {
    Signal,        // one signal after the first line
    SignalTwice,   // a second signal while a stop is already on its way (the program stuck writing)
    ReaderGone,    // the reader of standard output closes its end (`| head`)
    StdoutFull,    // standard output on /dev/full
    FileTooLarge,  // the frame file cannot be written (file size limit)
};

struct EndingCase {
    const char* name;
    Ending ending;
    int sig;
    int then;          // SignalTwice: the second signal
    int status;        // the program's exit status, 128 + signal when it ends by one
    const char* says;  // on standard error; empty: nothing at all
    bool onWindows = false;  // what Windows has too: Ctrl+C, and a reader gone
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class CaptureEndings : public Capture, public ::testing::WithParamInterface<EndingCase> {
protected:
    void SetUp() override {
        // SIGQUIT and SIGABRT would leave a core file in the working directory.
        rlimit core{};
        ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
        core.rlim_cur = 0;
        ASSERT_EQ(setrlimit(RLIMIT_CORE, &core), 0);
    }
};

// However the program ends, the port has its settings of before, is no longer
// held exclusively, and the next program can use it.
TEST_P(CaptureEndings, PutTheSettingsBackAndReleaseThePort) {
    const EndingCase& c = GetParam();
    if (viewer.Windows() && !c.onWindows) GTEST_SKIP() << "the Linux program's own";
    BoardOptions options = Unpaced();
    options.paced = c.ending != Ending::SignalTwice;
    StartBoard(options);

    const int fd = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The port's own settings, unlike the link's.
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    cfsetspeed(&before, B9600);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(fd, &before), 0);

    ChildProcess::Options run;
    run.env = {"OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string()};
    std::vector<std::string> args = {"--port", "1"};
    if (c.ending == Ending::StdoutFull) {
        run.stdoutPath = "/dev/full";
        args.insert(args.end(), {"--frames", "3"});
    }
    if (c.ending == Ending::FileTooLarge) {
        run.fileSizeLimit = 1000;
        args.insert(args.end(), {"--out", (dir / "out").string()});
    }
    const auto started = viewer.Windows() ? Start(args) : std::make_unique<ChildProcess>(OMBRIX_CAPTURE_PROGRAM, args, run);
    ChildProcess& child = *started;
    ASSERT_TRUE(child.Started());
    std::string first;
    switch (c.ending) {
    case Ending::Signal:
        ASSERT_TRUE(child.ReadLine(&first, kGiveUp));
        ASSERT_TRUE(child.Signal(c.sig));
        break;
    case Ending::SignalTwice:
        // A small pipe that nobody reads: the program is held in a write, so
        // the stop the first signal asks for cannot come before the second.
        ASSERT_GT(fcntl(child.OutFd(), F_SETPIPE_SZ, 4096), 0);
        ASSERT_TRUE(WaitFor([&] { return BlockedWritingStdout(child.Pid()); }, 10s));
        ASSERT_TRUE(child.Signal(c.sig));
        ASSERT_TRUE(WaitFor([&] { return !Pending(child.Pid(), c.sig); }, 5s));
        ASSERT_TRUE(child.Signal(c.then));
        break;
    case Ending::ReaderGone:
        ASSERT_TRUE(child.ReadLine(&first, kGiveUp));
        child.CloseOut();
        break;
    case Ending::StdoutFull:
    case Ending::FileTooLarge:
        break;
    }
    EXPECT_EQ(child.Wait(10s), c.status) << child.Err();
    if (c.ending == Ending::Signal && c.status == 0) {
        // A stop: the lines so far are those of the frames sent, none cut.
        std::vector<FrameBuffer> sent = board->SentFrames();
        std::vector<std::string> lines = Lines(Told(child.Out()));
        lines.insert(lines.begin(), Told(first));
        ASSERT_LE(lines.size(), sent.size());
        sent.resize(lines.size());
        EXPECT_EQ(lines, ExpectedLines(sent));
    }
    if (std::string(c.says).empty())
        EXPECT_EQ(Told(child.Err()), "");
    else
        EXPECT_NE(child.Err().find(c.says), std::string::npos) << child.Err();

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(viewer.RestoredSettings(after), viewer.RestoredSettings(before));
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port is still held exclusively";
    close(fd);

    EXPECT_EQ(RunCapture({"--port", "1", "--frames", "1"}), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CaptureEndings,
    ::testing::Values(EndingCase{"sigint", Ending::Signal, SIGINT, 0, 0, "", true},
                      EndingCase{"sigterm", Ending::Signal, SIGTERM, 0, 0, ""},
                      EndingCase{"sighup", Ending::Signal, SIGHUP, 0, 0, ""},
                      EndingCase{"sigquit", Ending::Signal, SIGQUIT, 0, 128 + SIGQUIT, ""},
                      EndingCase{"sigusr1", Ending::Signal, SIGUSR1, 0, 128 + SIGUSR1, ""},
                      EndingCase{"sigabrt", Ending::Signal, SIGABRT, 0, 128 + SIGABRT, ""},
                      EndingCase{"sigterm_twice", Ending::SignalTwice, SIGTERM, SIGTERM, 128 + SIGTERM, ""},
                      EndingCase{"sigint_twice", Ending::SignalTwice, SIGINT, SIGINT, 128 + SIGINT, ""},
                      EndingCase{"sigterm_then_sighup", Ending::SignalTwice, SIGTERM, SIGHUP, 128 + SIGHUP, ""},
                      EndingCase{"reader_gone", Ending::ReaderGone, 0, 0, 0, "", true},
                      EndingCase{"stdout_full", Ending::StdoutFull, 0, 0, 1,
                                 "ombrix-capture: standard output: No space left on device\n"},
                      EndingCase{"file_too_large", Ending::FileTooLarge, 0, 0, 1, "frame-00001.png: File too large\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A board that stops in the middle: the run ends soon after the sound frame's line, with the failure's
// text, and the port gets the settings it had before the run.
struct FaultCase {
    const char* name;
    BoardFault fault;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class CaptureFaults : public Capture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CaptureFaults, EndSoonWithTheFailureAndThePortPutBack) {
    const FaultCase& c = GetParam();
    BoardOptions options;
    options.fault = c.fault;
    options.afterFrames = 1;
    options.seed = 5;
    StartBoard(options);
    ASSERT_TRUE(SetNotAsTheLink(board->DevicePath()));
    const auto before = SettingsOf(board->DevicePath());
    ASSERT_TRUE(before);
    auto run = Start({"--port", "1"});
    std::string line;
    ASSERT_TRUE(run->ReadLine(&line, kGiveUp)) << run->Err();
    const auto lineCame = Clock::now();
    const auto during = SettingsOf(board->DevicePath());
    const int status = run->Wait(kGiveUp);
    const double took = SecondsSince(lineCame);
    const auto after = SettingsOf(board->DevicePath());

    EXPECT_EQ(status, 1);
    EXPECT_EQ(Told(run->Err()), "Data Acquisition Failure.\n");
    EXPECT_EQ(Told(line), ExpectedLines(board->SentFrames()).at(0));
    EXPECT_EQ(Told(run->Out()), "");
    EXPECT_LE(took, kFrameSeconds + kWithin);
    if (c.fault != BoardFault::HangUp) {
        EXPECT_NE(Restored(during), Restored(before)) << "the run did not change the port";
        EXPECT_EQ(Restored(after), Restored(before));
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, CaptureFaults,
                         ::testing::Values(FaultCase{"silence", BoardFault::SilentAfter},
                                           FaultCase{"short_line", BoardFault::ShortLine},
                                           FaultCase{"hang_up", BoardFault::HangUp}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C during a run, as the terminal sends it. A run on a board whose line starts away from the link's
// settings, interrupted once `lines` frames are in.
enum class Interrupt {
    Once,          // the frame in flight is finished, then the run stops quietly
    UntilEnded,    // one every 50 ms until the run has ended, the first of them the stop
    ConsoleClosed  // Windows: the console the run was started from goes away
};

struct InterruptCase {
    const char* name;
    bool trickle;  // after the first frame the board trickles: the frame in flight can never be finished
    Interrupt interrupt;
    int status;  // -1: as this system's Ctrl+C ends a program
    const char* says;
    double within;  // seconds from the first interrupt to the end
};

void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class CaptureInterrupt : public Capture, public ::testing::WithParamInterface<InterruptCase> {};

TEST_P(CaptureInterrupt, EndsAsTheUserAskedWithThePortPutBack) {
    const InterruptCase& c = GetParam();
    if (c.interrupt == Interrupt::ConsoleClosed) ONLY_ON_WINDOWS();
    BoardOptions options;
    options.seed = 6;
    if (c.trickle) {
        options.fault = BoardFault::Trickle;
        options.afterFrames = 1;
    }
    StartBoard(options);
    ASSERT_TRUE(SetNotAsTheLink(board->DevicePath()));
    const auto before = SettingsOf(board->DevicePath());
    auto run = Start({"--port", "1"});
    std::string line;
    for (int n = c.trickle ? 1 : 2; n > 0; --n) ASSERT_TRUE(run->ReadLine(&line, kGiveUp)) << run->Err();
    const auto sent = Clock::now();
    int status = -1;
    if (c.interrupt == Interrupt::Once) {
        viewer.Interrupt(*run);
        status = run->Wait(kGiveUp);
    } else if (c.interrupt == Interrupt::ConsoleClosed) {
        ASSERT_TRUE(dynamic_cast<const WineViewer&>(viewer).CloseConsole());
        status = run->Wait(kGiveUp);
    } else {
        // Nothing shows when the first has been taken, and Wine makes one event of two signals that come
        // together.
        while (status == -1 && Clock::now() < sent + kGiveUp) {
            viewer.Interrupt(*run);
            status = run->Wait(50ms);
        }
    }
    const double took = SecondsSince(sent);
    EXPECT_EQ(status, c.status == -1 ? viewer.InterruptedStatus() : c.status);
    EXPECT_EQ(Told(run->Err()), c.says);
    EXPECT_LE(took, c.within);
    EXPECT_EQ(Restored(SettingsOf(board->DevicePath())), Restored(before));
}

INSTANTIATE_TEST_SUITE_P(
    Interrupts, CaptureInterrupt,
    ::testing::Values(InterruptCase{"once", false, Interrupt::Once, 0, "", 2 * kFrameSeconds + kWithin},
                      // Neither finished nor dropped: the frame's deadline, 3 s from its start byte, ends the run.
                      InterruptCase{"once_during_a_trickle", true, Interrupt::Once, 1, "Data Acquisition Failure.\n", 3.3},
                      // A second Ctrl+C ends the run at once, as a Ctrl+C ends a program, and still puts the
                      // port back; not the frame's deadline (a failure, exit 1).
                      InterruptCase{"again_during_a_trickle", true, Interrupt::UntilEnded, -1, "", 1.0},
                      // The console going away leaves a program about 5 s: the run is ended where it is, on its
                      // own thread, the port put back, and the process ends as Ctrl+C ends it, long before the
                      // system would. Most of the time allowed is the sender's own start under Wine.
                      InterruptCase{"console_closed", false, Interrupt::ConsoleClosed, -1, "", 3.0},
                      InterruptCase{"console_closed_during_a_trickle", true, Interrupt::ConsoleClosed, -1, "", 3.0}),
    [](const auto& info) { return std::string(info.param.name); });

// However abruptly the run ends, the recording holds whole pages only, every one written.
class CaptureRecording : public Capture, public ::testing::WithParamInterface<int> {};

TEST_P(CaptureRecording, KilledLeavesWholePagesOnly) {
    BoardOptions options = Unpaced();
    options.seed = 7;
    StartBoard(options);
    const fs::path recording = dir / "killed.tif";
    auto run = Start({"--port", "1", "--format", "tiff16", "--out", Name(recording)});
    std::string line;
    int lines = 0;
    for (; lines < GetParam(); ++lines) ASSERT_TRUE(run->ReadLine(&line, kGiveUp)) << run->Err();
    ASSERT_TRUE(run->Signal(SIGKILL));
    EXPECT_EQ(run->Wait(kGiveUp), 128 + SIGKILL);
    lines += static_cast<int>(Lines(run->Out()).size());
    const auto strips = TiffStrips(recording);
    // A line is printed just before its page is written.
    EXPECT_LE(lines - 1, static_cast<int>(strips.size()));
    EXPECT_LE(static_cast<int>(strips.size()), lines);
    // A page cut off by the kill lies past the last one linked, where no reader looks.
    for (const auto& strip : strips) EXPECT_EQ(strip.size(), 80u * 60u * 2u);
}

INSTANTIATE_TEST_SUITE_P(Lines, CaptureRecording, ::testing::Values(2, 9),
                         [](const auto& info) { return "killed_after_" + std::to_string(info.param) + "_lines"; });

// Names in letters no one code page holds: the files carry them, in UTF-8, and a message names them as given.
TEST_F(Capture, NamesBeyondAnyCodePage) {
    const std::string folder = "Bilder-\u00e4\u20ac\u03bb", recording = "Aufnahme-\u00e4\u20ac\u03bb.tif";
    fs::create_directories(dir / "in");
    const fs::path frames = dir / "in" / folder;
    StartBoard(Unpaced());
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--out", Name(frames)}), 0) << err;
    EXPECT_EQ(Lines(out).size(), 2u);
    EXPECT_EQ(Listed(dir / "in"), std::vector<std::string>{folder});
    EXPECT_EQ(Listed(frames), (std::vector<std::string>{"frame-00001.png", "frame-00002.png"}));
    EXPECT_EQ(ReadPng(frames / "frame-00002.png").width, 80);

    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--format", "tiff16", "--out", Name(frames / recording)}), 0)
        << err;
    EXPECT_EQ(TiffStrips(frames / recording).size(), 2u);

    // A name held by a directory: refused, named in the message as given.
    const fs::path held = dir / "Abgelehnt-\u00e4\u20ac\u03bb";
    fs::create_directories(held / "frame-00001.png");
    EXPECT_EQ(RunCapture({"--port", "1", "--frames", "2", "--out", Name(held)}), 1);
    EXPECT_EQ(err, "ombrix-capture: " + Name(held / "frame-00001.png") + ": is not a regular file; not writing to it\n");
}

// Names Windows opens as devices, and names it would trim, are refused before anything is opened: the
// board's terminal, COM1 of the prefix, keeps every setting (an open would set Wine's own bits, and raise
// DTR), and nothing is made. The runs name COM9, which the prefix has not, for their port: a name let
// through would end with the port's message instead.
TEST_F(Capture, WindowsDeviceNamesOpenNothing) {
    ONLY_ON_WINDOWS();
    StartBoard(Unpaced());
    ASSERT_TRUE(SetNotAsTheLink(board->DevicePath()));
    const auto before = SettingsOf(board->DevicePath());
    Opens opens(board->DevicePath());
    ASSERT_TRUE(opens.Ok());
    const std::string device = "is not a regular file; not writing to it";
    const std::string trimmed = "ends in a space or a dot, which Windows drops from names; not writing to it";
    struct Named {
        const char* format;
        const char* name;
        const std::string& says;
    };
    const Named names[] = {{"tiff16", "COM1", device},          {"png", "COM1", device},
                           {"tiff16", "com1.tif", device},      {"png", "NUL", device},
                           {"tiff16", "CON", device},           {"png", "aux.png", device},
                           {"pgm16", "Lpt1 .frames", device},   {"tiff16", "PRN.tif", device},
                           {"png", "COM\u00b9", device},        {"png", "Com0", device},
                           {"tiff16", "conout$", device},       {"png", "nul\\frames", device},
                           {"png", "shots ", trimmed},          {"tiff16", "run.tif.", trimmed},
                           {"pgm16", "folder.\\frames", trimmed}};
    const fs::path empty = dir / "empty";
    fs::create_directories(empty);
    for (const Named& n : names) {
        SCOPED_TRACE(std::string(n.format) + " '" + n.name + "'");
        opens.Opened();
        const std::string given = Name(empty) + "\\" + n.name;
        EXPECT_EQ(RunCapture({"--port", "9", "--frames", "2", "--format", n.format, "--out", given}), 1);
        EXPECT_FALSE(opens.Opened()) << "the board's terminal was opened";
        EXPECT_EQ(err, "ombrix-capture: " + given + ": " + n.says + "\n");
        EXPECT_EQ(Listed(empty), std::vector<std::string>{});
        EXPECT_EQ(Restored(SettingsOf(board->DevicePath())), Restored(before));
    }
}

// A run that ends before its first page leaves the recording of that name as it was; one that draws a
// frame replaces it.
TEST_F(Capture, EarlierRecordingKeptUntilANewPage) {
    const fs::path folder = dir / "out";
    fs::create_directories(folder);
    const fs::path recording = folder / "run.tif";
    StartBoard(Unpaced());
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "5", "--format", "tiff16", "--out", Name(recording)}), 0) << err;
    ASSERT_EQ(TiffStrips(recording).size(), 5u);
    const std::string before = ReadAll(recording);

    std::string noPort;
    for (const auto& line : viewer.NoPort(dir)) noPort += line + "\n";
    EXPECT_EQ(RunCapture({"--port", "9", "--format", "tiff16", "--out", Name(recording)}), 1);
    EXPECT_EQ(err, noPort);
    EXPECT_TRUE(ReadAll(recording) == before) << "the earlier recording was changed";
    EXPECT_EQ(Listed(folder), std::vector<std::string>{"run.tif"});

    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--format", "tiff16", "--out", Name(recording)}), 0) << err;
    EXPECT_EQ(TiffStrips(recording).size(), 2u);
    EXPECT_EQ(Listed(folder), std::vector<std::string>{"run.tif"});
}

// A second run into the output a run writes is refused at once; the first keeps every frame.
class CaptureInUse : public Capture, public ::testing::WithParamInterface<const char*> {};

TEST_P(CaptureInUse, ASecondRunIsRefused) {
    const std::string format = GetParam();
    const bool tiff = format == "tiff16";
    const fs::path output = dir / (tiff ? "shared.tif" : "shared");
    BoardOptions options;
    options.seed = 13;
    StartBoard(options);
    auto first = Start({"--port", "1", "--format", format, "--out", Name(output)});
    std::string line;
    int lines = 0;
    for (; lines < 2; ++lines) ASSERT_TRUE(first->ReadLine(&line, kGiveUp)) << first->Err();
    viewer.NoPort(dir);
    EXPECT_EQ(RunCapture({"--port", "9", "--format", format, "--out", Name(output)}), 1);
    EXPECT_EQ(err, "ombrix-capture: " + Name(output) + ": in use by another run\n");
    viewer.Interrupt(*first);
    EXPECT_EQ(first->Wait(kGiveUp), 0);
    EXPECT_EQ(Told(first->Err()), "");
    lines += static_cast<int>(Lines(first->Out()).size());
    EXPECT_EQ(static_cast<int>(tiff ? TiffStrips(output).size() : Listed(output).size()), lines);
}

INSTANTIATE_TEST_SUITE_P(Formats, CaptureInUse, ::testing::Values("tiff16", "png"),
                         [](const auto& info) { return std::string(info.param); });

// A disk that fills: every format says the system's reason, and only whole frames stay. The disk is a
// small tmpfs, which only root can mount.
TEST_F(Capture, FullDiskSaysWhyAndKeepsWholeFrames) {
    if (geteuid() != 0 && !viewer.Windows()) GTEST_SKIP() << "only root can mount the small disk";
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=96k"), 0)
        << "cannot mount a small tmpfs here (this case needs root): " << std::strerror(errno);
    struct Unmount {
        const fs::path& disk;
        ~Unmount() { umount(disk.c_str()); }
    } unmount{disk};
    std::set<std::string> reasons;
    BoardOptions options = Unpaced();
    options.seed = 14;
    StartBoard(options);
    for (const std::string format : {"png", "pgm16", "tiff16"}) {
        SCOPED_TRACE(format);
        const fs::path output = disk / (format == "tiff16" ? "run.tif" : format);
        std::vector<std::string> args = {"--port", "1", "--frames", "100", "--format", format, "--out", Name(output)};
        if (format == "png") args.insert(args.end(), {"--scale", "6"});
        EXPECT_EQ(RunCapture(args), 1);
        const std::string says = "ombrix-capture: " + Name(output);
        ASSERT_EQ(Lines(err).size(), 1u) << err;
        EXPECT_EQ(err.rfind(says, 0), 0u) << err;
        const std::string reason = err.substr(err.rfind(": ") + 2);
        reasons.insert(reason);
        EXPECT_EQ(reason.find("Invalid argument"), std::string::npos) << reason;
        if (format == "png") {
            for (const auto& name : Listed(output)) EXPECT_EQ(ReadPng(output / name).width, 480) << name;
        } else if (format == "pgm16") {
            for (const auto& name : Listed(output)) EXPECT_EQ(fs::file_size(output / name), 15u + 80u * 60u * 2u) << name;
        } else {
            for (const auto& strip : TiffStrips(output)) EXPECT_EQ(strip.size(), 80u * 60u * 2u);
        }
        fs::remove_all(output);
    }
    EXPECT_EQ(reasons.size(), 1u);
}

// Paths past the 260 characters of MAX_PATH are taken, for folders and recordings alike, relative ones too.
TEST_F(Capture, LongPaths) {
    fs::path deep = dir;
    for (int i = 0; i < 8; ++i) deep /= "folder-0" + std::to_string(i) + "-" + std::string(30, 'x');
    ASSERT_GT(Name(deep).size(), 260u);
    StartBoard(Unpaced());
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--out", Name(deep / "frames")}), 0) << err;
    EXPECT_EQ(Listed(deep / "frames"), (std::vector<std::string>{"frame-00001.png", "frame-00002.png"}));
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--format", "tiff16", "--out", Name(deep / "run.tif")}), 0)
        << err;
    EXPECT_EQ(TiffStrips(deep / "run.tif").size(), 2u);
    // Relative (the working folder itself cannot be so long): made absolute first.
    const fs::path relative = fs::relative(deep, dir);
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "2", "--format", "tiff16", "--out", Name(relative / "again.tif")},
                         dir),
              0)
        << err;
    EXPECT_EQ(TiffStrips(deep / "again.tif").size(), 2u);
    ASSERT_EQ(RunCapture({"--port", "1", "--frames", "1", "--out", Name(relative / "more" / "frames")}, dir), 0) << err;
    EXPECT_EQ(Listed(deep / "more" / "frames"), std::vector<std::string>{"frame-00001.png"});
}

// Windows resolves ".." in a device name as in a path: a text that only begins with a number must open
// nothing, neither the port it names a second way, nor the board's terminal by its own name, nor a plain
// file. Each is refused as no COM number before anything opens; the number itself still opens.
TEST_F(Capture, PortTextsThatAreNoNumberOpenNothing) {
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep me\n";
    const auto kept = fs::last_write_time(victim);
    StartBoard(Unpaced());
    ASSERT_TRUE(SetNotAsTheLink(board->DevicePath()));
    const auto before = SettingsOf(board->DevicePath());
    Opens opens(board->DevicePath());
    ASSERT_TRUE(opens.Ok());
    for (const std::string& text : {std::string("1\\..\\COM1"), std::string("1\\..\\..\\COM1"), std::string("1/../COM1"),
                                   std::string("01"), std::string("1 "), "1\\..\\" + Name(victim),
                                   "1\\..\\" + Name(board->DevicePath())}) {
        SCOPED_TRACE(text);
        opens.Opened();
        EXPECT_EQ(RunCapture({"--port", text, "--frames", "1"}), 2);
        EXPECT_EQ(out, "");
        EXPECT_EQ(err, "ombrix-capture: '" + text + "' is not a COM number: give 1 to 256\n"
                       "Try 'ombrix-capture --help'.\n");
        EXPECT_FALSE(opens.Opened()) << "the board's terminal was opened";
        EXPECT_EQ(Restored(SettingsOf(board->DevicePath())), Restored(before));
    }
    EXPECT_EQ(ReadAll(victim), "keep me\n");
    EXPECT_TRUE(fs::last_write_time(victim) == kept);
    EXPECT_EQ(RunCapture({"--port", "1", "--frames", "1"}), 0) << err;
    EXPECT_EQ(Lines(out).size(), 1u);
}

// The command line read by mingw-w64's getopt_long as by glibc's: the same words, the same status, as the
// Linux program says them; --help differs in its --port alone, each in its own system's terms.
std::pair<std::string, std::string> PortHelp(const std::string& usage) {
    const std::vector<std::string> lines = Lines(usage);
    std::string port, rest;
    bool in = false;
    for (const auto& line : lines) {
        if (line.rfind("  --port ", 0) == 0) in = true;
        else if (in && line.rfind("    ", 0) != 0) in = false;
        (in ? port : rest) += line + "\n";
    }
    return {port, rest};
}

TEST_F(Capture, OptionsReadAsTheLinuxProgramReadsThem) {
    ONLY_ON_WINDOWS();
    const std::vector<std::vector<std::string>> table = {
        {"--frames", "abc", "--port", "1"}, {"--bogus"}, {"--port"}, {"--format", "jpeg", "--port", "1"},
        {"--port", "1", "--scale", "2", "--format", "tiff16"}, {"--frames=0", "--port", "1"}, {"--version"},
        {"--help"}, {}};
    for (const auto& args : table) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        SCOPED_TRACE(shown);
        capture_test::LinuxViewer linux(OMBRIX_CAPTURE_PROGRAM);
        auto there = linux.Start(args, dir, {});
        const int linuxStatus = there->Wait(kGiveUp);
        auto run = Start(args);
        EXPECT_EQ(run->Wait(kGiveUp), linuxStatus);
        out = Told(run->Out());
        err = Told(run->Err());
        EXPECT_EQ(err, there->Err());
        // Text written on Windows ends its lines as Windows does.
        std::string crlf;
        for (char c : there->Err()) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
        EXPECT_EQ(run->Err(), crlf);
        if (args == std::vector<std::string>{"--help"}) {
            const auto [port, rest] = PortHelp(out);
            const auto [linuxPort, linuxRest] = PortHelp(there->Out());
            EXPECT_EQ(rest, linuxRest);
            EXPECT_NE(port.find("\\\\.\\COM12"), std::string::npos) << port;
            EXPECT_EQ(port.find("/dev/ttyS"), std::string::npos) << port;
            EXPECT_NE(linuxPort.find("/dev/ttyS(N-1)"), std::string::npos) << linuxPort;
        } else {
            EXPECT_EQ(out, there->Out());
        }
    }
}

// Ombrix.exe, beside it, refuses what it does not know before any window opens, as the tools do.
TEST_F(Capture, ViewerBesideItRefusesWhatItDoesNotKnow) {
    ONLY_ON_WINDOWS();
    const auto& wine = dynamic_cast<const WineViewer&>(viewer);
    const std::pair<std::vector<std::string>, std::string> table[] = {{{"--bogus"}, "unrecognized option '--bogus'"},
                                                                      {{"run"}, "extra operand 'run'"}};
    for (const auto& [args, says] : table) {
        SCOPED_TRACE(says);
        auto run = wine.StartBeside("Ombrix.exe", args);
        EXPECT_EQ(run->Wait(kGiveUp), 2);
        EXPECT_EQ(Told(run->Err()), "Ombrix: " + says + "\nTry 'Ombrix --help'.\n");
    }
}

}  // namespace
