// ombrix-capture as a program: pictures and read-out lines against what the board sent.
#include <gtest/gtest.h>
#include <termios.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "camera/Render.h"
#include "tests/camera/png_file.h"
#include "tests/TempDir.h"
#include "tests/camera/independent_render.h"
#include "tests/tools/ChildProcess.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tool_test::ChildProcess;

using png_test::DecodedPng;
using png_test::ReadPng;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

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
};

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class CapturePng : public Capture, public ::testing::WithParamInterface<PngCase> {};

TEST_P(CapturePng, PicturesAndLinesMatchTheFramesSent) {
    const PngCase& c = GetParam();
    StartBoard(Unpaced(), c.entry);
    std::vector<std::string> args = {"--port", c.port, "--frames", "3", "--out", (dir / "out").string()};
    if (c.scale != 1) args.insert(args.end(), {"--scale", std::to_string(c.scale)});
    ASSERT_EQ(RunCapture(args), 0) << err;

    const auto sent = board->SentFrames();
    ASSERT_EQ(sent.size(), 3u);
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
    EXPECT_FALSE(fs::exists(dir / "out" / "frame-00004.png"));
}

INSTANTIATE_TEST_SUITE_P(Ports, CapturePng,
                         ::testing::Values(PngCase{"com3", "3", "com3", 1}, PngCase{"com12_scaled", "12", "com12", 6}),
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

// With standard error on a terminal, a progress line with the frame rate.
TEST_F(Capture, ProgressLineOnATerminal) {
    StartBoard(Unpaced(), "com1");
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string terminal = ptsname(master);
    const std::string env = "OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string();
    char* const argv[] = {const_cast<char*>(OMBRIX_CAPTURE_PROGRAM), const_cast<char*>("--port"),
                          const_cast<char*>("1"), const_cast<char*>("--frames"), const_cast<char*>("3"), nullptr};
    char* const envp[] = {const_cast<char*>(env.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int tty = open(terminal.c_str(), O_RDWR | O_NOCTTY);
        const int null = open("/dev/null", O_RDWR);
        if (tty < 0 || null < 0) _exit(126);
        dup2(null, 0);
        dup2(null, 1);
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
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(text.find("\rframe 1 "), std::string::npos) << text;
    EXPECT_NE(text.find("\rframe 3 "), std::string::npos) << text;
    EXPECT_NE(text.find(" fps"), std::string::npos) << text;
}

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
                         ::testing::Values(OpenFailCase{"not_a_terminal", "4"}, OpenFailCase{"letters", "x"},
                                           OpenFailCase{"empty", ""}, OpenFailCase{"beyond_256", "300"}),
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

struct ArgsCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class CaptureBadArgs : public Capture, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(CaptureBadArgs, UsageAndExit2) {
    StartBoard(Unpaced(), "com1");
    EXPECT_EQ(RunCapture(GetParam().args), 2);
    EXPECT_NE(err.find("usage: ombrix-capture"), std::string::npos) << err;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(board->RequestsSeen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Args, CaptureBadArgs,
    ::testing::Values(ArgsCase{"nothing", {}}, ArgsCase{"no_port", {"--frames", "2"}},
                      ArgsCase{"port_without_value", {"--port"}}, ArgsCase{"unknown", {"--port", "1", "--fast"}},
                      ArgsCase{"frames_zero", {"--port", "1", "--frames", "0"}},
                      ArgsCase{"frames_word", {"--port", "1", "--frames", "two"}},
                      ArgsCase{"format", {"--port", "1", "--format", "jpeg"}},
                      ArgsCase{"scale_zero", {"--port", "1", "--scale", "0"}},
                      ArgsCase{"scale_with_pgm", {"--port", "1", "--format", "pgm16", "--scale", "6"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct SignalCase {
    const char* name;
    int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class CaptureSignals : public Capture, public ::testing::WithParamInterface<SignalCase> {};

// Until interrupted: the signal ends the preview cleanly, the port gets its
// settings back and is free again.
TEST_P(CaptureSignals, EndCleanly) {
    BoardOptions paced = Unpaced();
    paced.paced = true;
    StartBoard(paced, "com1");

    const int fd = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);

    ChildProcess::Options options;
    options.env = {"OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string()};
    ChildProcess child(OMBRIX_CAPTURE_PROGRAM, {"--port", "1"}, options);
    std::string first;
    ASSERT_TRUE(child.ReadLine(&first, 5s));
    ASSERT_TRUE(child.Signal(GetParam().sig));
    EXPECT_EQ(child.Wait(3s), 0) << child.Err();

    std::vector<FrameBuffer> sent = board->SentFrames();
    ASSERT_FALSE(sent.empty());
    std::vector<std::string> lines = Lines(child.Out());
    lines.insert(lines.begin(), first);
    ASSERT_LE(lines.size(), sent.size());
    sent.resize(lines.size());
    EXPECT_EQ(lines, ExpectedLines(sent));

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    close(fd);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));

    EXPECT_EQ(RunCapture({"--port", "1", "--frames", "1"}), 0) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureSignals,
                         ::testing::Values(SignalCase{"sigint", SIGINT}, SignalCase{"sigterm", SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
