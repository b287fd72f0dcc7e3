// ombrix-capture as a program: pictures and read-out lines against what the board sent.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/Render.h"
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

using png_test::DecodedPng;
using png_test::ReadPng;

using text_test::Lines;
using text_test::ReadAll;

class Capture : public ::testing::Test {
protected:
    Capture() {
        if (tmp.Ok()) fs::create_directories(dir / "dosdevices");
    }
    ~Capture() override {
        if (board) board->Stop();
    }
    void StartBoard(BoardOptions options, const std::string& entry) {
        board = std::make_unique<SimBoard>(options);
        ASSERT_TRUE(board->Start());
        ASSERT_TRUE(board->Link((dir / "dosdevices" / entry).string()));
    }
    // Runs the program to its end; its exit status.
    int RunCapture(const std::vector<std::string>& args) {
        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string()};
        ChildProcess child(OMBRIX_CAPTURE_PROGRAM, args, options);
        EXPECT_TRUE(child.Started());
        const int status = child.Wait(20s);
        out = child.Out();
        err = child.Err();
        return status;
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

    testdir::TempDir tmp{"capture-test"};
    const fs::path dir = tmp.Path();
    std::unique_ptr<SimBoard> board;
    std::string out;
    std::string err;
};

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
    const char* port;   // as typed
    const char* entry;  // the device directory entry it must reach
    int scale;
    int frames;  // enough for the files to fall behind the link, unpaced
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class CapturePng : public Capture, public ::testing::WithParamInterface<PngCase> {};

TEST_P(CapturePng, PicturesAndLinesMatchTheFramesSent) {
    const PngCase& c = GetParam();
    StartBoard(Unpaced(), c.entry);
    std::vector<std::string> args = {"--port", c.port, "--frames", std::to_string(c.frames), "--out",
                                     (dir / "out").string()};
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
                         ::testing::Values(PngCase{"com3", "3", "com3", 1, 3}, PngCase{"com12_scaled", "12", "com12", 6, 3},
                                           PngCase{"com1_scaled_many", "1", "com1", 6, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Capture, Pgm16HoldsTheRawValues) {
    StartBoard(Unpaced(BoardFault::HighValues), "com5");
    ASSERT_EQ(RunCapture({"--port", "5", "--frames", "2", "--out", (dir / "raw").string(), "--format", "pgm16"}), 0)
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

TEST_F(Capture, WithoutOutWritesNoFilesAndPrintsTheLines) {
    StartBoard(Unpaced(), "com1");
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
    StartBoard(c.board, "com1");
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
    StartBoard(Unpaced(BoardFault::SilentAfter, 2), "com2");
    EXPECT_EQ(RunCapture({"--port", "2", "--frames", "5", "--out", (dir / "out").string()}), 1);
    EXPECT_NE(err.find("Data Acquisition Failure.\n"), std::string::npos) << err;
    EXPECT_EQ(Lines(out), ExpectedLines(board->SentFrames()));
    EXPECT_EQ(Lines(out).size(), 2u);
    EXPECT_TRUE(fs::exists(dir / "out" / "frame-00002.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "frame-00003.png"));
}

enum class Plant { SymlinkToVictim, DanglingSymlink, HardLinkToVictim, Fifo, OldFrame };

struct PlantCase {
    const char* name;
    Plant plant;
    const char* format;
    const char* says;  // empty: the file is written
};

void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }

class CapturePlantedNames : public Capture, public ::testing::WithParamInterface<PlantCase> {};

// Whatever stands in the output directory under the first frame's name, the
// program writes nowhere but a regular file of its own there.
TEST_P(CapturePlantedNames, WriteOnlyAPlainFileOfTheirOwn) {
    const PlantCase& c = GetParam();
    StartBoard(Unpaced(), "com1");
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
    case Plant::OldFrame: std::ofstream(frame) << "an old frame, longer than the header of a new one"; break;
    }

    const int status =
        RunCapture({"--port", "1", "--frames", "2", "--out", (tiff ? frame : outDir).string(), "--format", c.format});
    EXPECT_EQ(ReadAll(victim), "someone's file");
    EXPECT_FALSE(fs::exists(fs::symlink_status(elsewhere)));
    if (std::string(c.says).empty()) {
        EXPECT_EQ(status, 0) << err;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(frame)));
        const std::string written = ReadAll(frame);
        EXPECT_EQ(written.substr(0, 4), format == "png" ? "\x89PNG" : tiff ? std::string("II*\0", 4) : "P5\n8");
        EXPECT_EQ(written.find("an old frame"), std::string::npos);
        return;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("ombrix-capture: " + frame.string() + ": " + c.says + "\n"), std::string::npos) << err;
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
    ::testing::Values(
        PlantCase{"symlink_to_victim", Plant::SymlinkToVictim, "png", "is a symbolic link; not writing through it"},
        PlantCase{"symlink_to_victim_pgm", Plant::SymlinkToVictim, "pgm16", "is a symbolic link; not writing through it"},
        PlantCase{"dangling_symlink", Plant::DanglingSymlink, "png", "is a symbolic link; not writing through it"},
        PlantCase{"hard_link_to_victim", Plant::HardLinkToVictim, "png", "has other names (hard links); not writing to it"},
        PlantCase{"fifo", Plant::Fifo, "png", "is not a regular file; not writing to it"},
        PlantCase{"old_frame", Plant::OldFrame, "png", ""},
        PlantCase{"old_frame_pgm", Plant::OldFrame, "pgm16", ""},
        PlantCase{"symlink_to_victim_tiff", Plant::SymlinkToVictim, "tiff16", "is a symbolic link; not writing through it"},
        PlantCase{"dangling_symlink_tiff", Plant::DanglingSymlink, "tiff16", "is a symbolic link; not writing through it"},
        PlantCase{"hard_link_to_victim_tiff", Plant::HardLinkToVictim, "tiff16",
                  "has other names (hard links); not writing to it"},
        PlantCase{"fifo_tiff", Plant::Fifo, "tiff16", "is not a regular file; not writing to it"},
        PlantCase{"old_file_tiff", Plant::OldFrame, "tiff16", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class CaptureBadArgs : public Capture, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CaptureBadArgs, SaysWhyAndExits2) {
    StartBoard(Unpaced(), "com1");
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

// The line settings as `stty -g` would show them, so a difference is readable.
std::string Settings(const termios& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x", t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag,
                  static_cast<unsigned>(cfgetispeed(&t)), static_cast<unsigned>(cfgetospeed(&t)));
    std::string all = text;
    for (cc_t c : t.c_cc) {
        std::snprintf(text, sizeof text, ":%x", c);
        all += text;
    }
    return all;
}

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
    BoardOptions options = Unpaced();
    options.paced = c.ending != Ending::SignalTwice;
    StartBoard(options, "com1");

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
    ChildProcess child(OMBRIX_CAPTURE_PROGRAM, args, run);
    ASSERT_TRUE(child.Started());
    std::string first;
    switch (c.ending) {
    case Ending::Signal:
        ASSERT_TRUE(child.ReadLine(&first, 5s));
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
        ASSERT_TRUE(child.ReadLine(&first, 5s));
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
        std::vector<std::string> lines = Lines(child.Out());
        lines.insert(lines.begin(), first);
        ASSERT_LE(lines.size(), sent.size());
        sent.resize(lines.size());
        EXPECT_EQ(lines, ExpectedLines(sent));
    }
    if (std::string(c.says).empty())
        EXPECT_EQ(child.Err(), "");
    else
        EXPECT_NE(child.Err().find(c.says), std::string::npos) << child.Err();

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(Settings(after), Settings(before));
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port is still held exclusively";
    close(fd);

    EXPECT_EQ(RunCapture({"--port", "1", "--frames", "1"}), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Endings, CaptureEndings,
    ::testing::Values(EndingCase{"sigint", Ending::Signal, SIGINT, 0, 0, ""},
                      EndingCase{"sigterm", Ending::Signal, SIGTERM, 0, 0, ""},
                      EndingCase{"sighup", Ending::Signal, SIGHUP, 0, 0, ""},
                      EndingCase{"sigquit", Ending::Signal, SIGQUIT, 0, 128 + SIGQUIT, ""},
                      EndingCase{"sigusr1", Ending::Signal, SIGUSR1, 0, 128 + SIGUSR1, ""},
                      EndingCase{"sigabrt", Ending::Signal, SIGABRT, 0, 128 + SIGABRT, ""},
                      EndingCase{"sigterm_twice", Ending::SignalTwice, SIGTERM, SIGTERM, 128 + SIGTERM, ""},
                      EndingCase{"sigint_twice", Ending::SignalTwice, SIGINT, SIGINT, 128 + SIGINT, ""},
                      EndingCase{"sigterm_then_sighup", Ending::SignalTwice, SIGTERM, SIGHUP, 128 + SIGHUP, ""},
                      EndingCase{"reader_gone", Ending::ReaderGone, 0, 0, 0, ""},
                      EndingCase{"stdout_full", Ending::StdoutFull, 0, 0, 1,
                                 "ombrix-capture: standard output: No space left on device\n"},
                      EndingCase{"file_too_large", Ending::FileTooLarge, 0, 0, 1, "frame-00001.png: File too large\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
