// The ombrix-board program: its first line, its link, its options and how it ends.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TerminalClient.h"
#include "tests/TempDir.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
using board_test::Clock;
using board_test::Decode;
using board_test::ReadEnd;
using board_test::TerminalClient;
using tool_test::ChildProcess;

const std::string kBoard = OMBRIX_BOARD_PROGRAM;
// This is an upper bound on a wait, not a delay: the reads and Wait return as soon as what they
// wait for has happened.
constexpr auto kDeadline = 5000ms;

// gtest builds a new fixture object for each test, so every test starts with a directory and link
// name of its own. The members are initialised in the order they are declared: tmp before dir, and
// dir before link, which are derived from each other.
class BoardProgram : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no board is started with a link in
    // a directory that was never made.
    void SetUp() override { ASSERT_TRUE(tmp.Ok()); }

    // symlink_status looks at the link itself. Following it would report a dangling link as
    // absent, and a link left behind after its pseudo-terminal had gone would pass unnoticed.
    bool LinkExists() const { return std::filesystem::exists(std::filesystem::symlink_status(link)); }

    testdir::TempDir tmp{"board-program"};
    const std::filesystem::path dir = tmp.Path();
    const std::string link = (dir / "com1").string();
};

TEST_F(BoardProgram, PrintsTheFarEndFirstServesThroughTheLinkAndStopsOnSignal) {
    // Both rounds use the same link name, so the second can only start if the first board removed
    // its link on the way out.
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        ChildProcess::Options inDir;
        // Running inside the directory makes any file the board writes under a relative name show
        // up in the emptiness check at the end.
        inDir.cwd = dir.string();
        ChildProcess board(kBoard, {"--unpaced", "--seed", "5", "--link", link}, inDir);
        ASSERT_TRUE(board.Started());
        std::string first;
        ASSERT_TRUE(board.ReadLine(&first, kDeadline)) << board.Err();
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: 0 means the line begins with the text.
        EXPECT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;
        ASSERT_EQ(std::filesystem::read_symlink(link), first);

        {
            // The inner scope closes the viewer's descriptor before the board is signalled.
            TerminalClient viewer(link);
            ASSERT_TRUE(viewer.Ok());
            ASSERT_TRUE(viewer.Request());
            std::vector<std::uint8_t> got;
            // An answer is one start byte followed by kFrameBytes of frame, hence the + 1 here and
            // the offset of 1 when decoding.
            ASSERT_EQ(viewer.ReadUntil(got, kFrameBytes + 1, Clock::now() + kDeadline), ReadEnd::Complete);
            EXPECT_EQ(got[0], kFrameStart);
            BoardOptions o;
            o.seed = 5;
            EXPECT_EQ(Decode(got.data() + 1), MakeBoardFrame(0, o));
        }

        ASSERT_TRUE(board.Signal(sig));
        // Zero means the board handled the signal and exited in order. Killed by it, Wait would
        // give 128 + 15 = 143 for SIGTERM or 128 + 2 = 130 for SIGINT.
        EXPECT_EQ(board.Wait(kDeadline), 0) << board.Err();
        EXPECT_FALSE(LinkExists());
        // Nothing written to disk but the link, which is gone again.
        EXPECT_TRUE(std::filesystem::is_empty(dir));
    }
}

// A terminal someone else made (here a pseudo-terminal whose master the test
// holds, as the viewer's end of a cable) is served as it is: the same first
// line, the same frames, and it is left in place at the end.
TEST_F(BoardProgram, ServesAnExistingTerminalWithDevice) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname returns a static buffer that a later call may overwrite, so the name is copied at
    // once.
    const std::string device = ptsname(master);
    // The viewer owns the master from here on and closes it. It is declared before the board, so
    // it is destroyed after it, and the master stays open for as long as the board can be running.
    TerminalClient viewer(master);
    ASSERT_TRUE(viewer.Ok());

    ChildProcess board(kBoard, {"--unpaced", "--seed", "5", "--device", device});
    ASSERT_TRUE(board.Started());
    std::string first;
    ASSERT_TRUE(board.ReadLine(&first, kDeadline)) << board.Err();
    EXPECT_EQ(first, device);
    ASSERT_TRUE(viewer.Request(2));
    std::vector<std::uint8_t> got;
    ASSERT_EQ(viewer.ReadUntil(got, 2 * (kFrameBytes + 1), Clock::now() + kDeadline), ReadEnd::Complete);
    BoardOptions o;
    o.seed = 5;
    for (std::size_t i = 0; i < 2; ++i) {
        // The two answers arrive back to back, each kFrameBytes + 1 long: answer 0 starts at
        // offset 0 and answer 1 at kFrameBytes + 1. Answer i has to be frame i of the seeded
        // sequence.
        const std::uint8_t* answer = got.data() + i * (kFrameBytes + 1);
        EXPECT_EQ(answer[0], kFrameStart);
        EXPECT_EQ(Decode(answer + 1), MakeBoardFrame(i, o)) << "frame " << i;
    }
    ASSERT_TRUE(board.Signal(SIGTERM));
    EXPECT_EQ(board.Wait(kDeadline), 0) << board.Err();
    // The viewer still holds the master, so the device node lives on unless someone removes it.
    EXPECT_TRUE(std::filesystem::exists(device));
}

// The board says why, in words, and the program passes that on as it is.
TEST_F(BoardProgram, SaysWhyTheDeviceCannotBeServed) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before any board opens it.
    std::ofstream(dir / "a-file") << "not a terminal\n";
    struct Case {
        std::string device;
        std::string why;
    };
    const Case cases[] = {
        {(dir / "no-such-tty").string(), std::strerror(ENOENT)},
        {(dir / "a-file").string(), "is not a terminal"},
        {dir.string(), std::strerror(EISDIR)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // Each device is tried twice, first in this process to get the bare message, then through
        // the program, which adds its own prefix and exits with 1.
        SimBoard sim{BoardOptions{}};
        std::string error;
        EXPECT_FALSE(sim.StartOn(c.device, error));
        EXPECT_EQ(error, c.device + ": " + c.why);
        ChildProcess board(kBoard, {"--device", c.device});
        EXPECT_EQ(board.Wait(kDeadline), 1);
        EXPECT_TRUE(board.Out().empty()) << board.Out();
        EXPECT_EQ(board.Err(), "ombrix-board: cannot serve on " + c.device + ": " + c.why + "\n");
    }
}

TEST_F(BoardProgram, EndsWhenItsParentGoesAway) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // A plain fork puts a process between the test and the board, one that can be killed while the
    // test lives on.
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The board's parent: starts it, then waits to be killed.
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        pid_t pid = 0;
        const std::string linkArg = link;
        char* argv[] = {const_cast<char*>(kBoard.c_str()), const_cast<char*>("--link"),
                        const_cast<char*>(linkArg.c_str()), nullptr};
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the test process.
        if (posix_spawn(&pid, kBoard.c_str(), nullptr, nullptr, argv, environ) != 0) _exit(127);
        for (;;) pause();
    }
    // While the test kept a write end of its own open, the reader would never see end of file and
    // WaitForEnd would run to its deadline.
    close(out[1]);
    tool_test::ChildProcess::Fd pipeEnd(out[0]);

    std::string line;
    ASSERT_TRUE(pipeEnd.ReadLine(&line, kDeadline));
    ASSERT_EQ(line.rfind("/dev/pts/", 0), 0u) << line;
    ASSERT_TRUE(LinkExists());

    // SIGKILL cannot be caught, so the parent has no chance to stop the board itself. The board is
    // not the test's child and cannot be waited for here, which is why its end is read from the
    // pipe.
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    // The board holds the pipe's other end: it closes when the board has gone.
    EXPECT_TRUE(pipeEnd.WaitForEnd(kDeadline)) << "the board outlived its parent";
    EXPECT_FALSE(LinkExists());
}

TEST_F(BoardProgram, FaultOptionsReachTheWire) {
    struct Case {
        std::vector<std::string> args;
        int noiseBefore;    // bytes before '$' in the second answer
        std::size_t bytes;  // bytes after '$' in the second answer
        bool endsByItself;
    };
    // A cut answer stops partway through a line: kBoardCutLine whole lines and then kBoardCutBytes
    // bytes of the next.
    const std::size_t cut = static_cast<std::size_t>(kBoardCutLine * kLineBytes + kBoardCutBytes);
    // With "--after 1" the first answer stays whole and the fault shows in the second, so every
    // case also proves that the board was serving properly beforehand.
    const Case cases[] = {
        {{"--noise", "5", "--after", "1"}, 5, kFrameBytes, false},
        {{"--fault", "noise", "--after", "1"}, kBoardDefaultNoise, kFrameBytes, false},
        {{"--fault", "short-line", "--after", "1"}, 0, cut, false},
        {{"--fault", "hang-up", "--after", "1"}, 0, cut, true},
        // Only the start byte within the quiet time: the next byte is 2 s away.
        {{"--trickle", "2000", "--after", "1"}, 0, 0, false},
        {{"--fault", "trickle", "--after", "1"}, 0, 0, false},
        {{"--line-pause", "2", "--after", "1"}, 0, kFrameBytes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args{"--unpaced", "--link", link};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess board(kBoard, args);
        std::string first;
        ASSERT_TRUE(board.ReadLine(&first, kDeadline)) << board.Err();

        TerminalClient viewer(first);
        ASSERT_TRUE(viewer.Ok());
        ASSERT_TRUE(viewer.Request(2));
        std::vector<std::uint8_t> got;
        // ReadUntil takes no more than the size asked for, so whatever the board has already sent
        // of the second answer stays in the terminal for the next read.
        ASSERT_EQ(viewer.ReadUntil(got, kFrameBytes + 1, Clock::now() + kDeadline), ReadEnd::Complete);
        ASSERT_EQ(got[0], kFrameStart) << "the first frame is sound";
        got.clear();
        // The 250 ms start afresh with each piece that arrives, so a short pause between lines
        // does not end the read, while a 2 s trickle does. The limit lies above every expected
        // size, so an overlong answer fails the size check instead of being read without end.
        const ReadEnd end = viewer.ReadUntilQuiet(got, 250ms, 3 * kFrameBytes);
        EXPECT_EQ(end == ReadEnd::HungUp, c.endsByItself);
        // Noise, start byte, then data: "--noise 5" gives 5 + 1 + kFrameBytes, and a trickle gives
        // 0 + 1 + 0 = 1.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.noiseBefore) + 1 + c.bytes);
        EXPECT_EQ(std::find(got.begin(), got.end(), kFrameStart) - got.begin(), c.noiseBefore);

        // A board that hangs up has to exit with 0 unaided, so it gets no signal; the others go on
        // serving until told to stop.
        if (c.endsByItself) {
            EXPECT_EQ(board.Wait(kDeadline), 0) << board.Err();
            EXPECT_FALSE(LinkExists());
        } else {
            ASSERT_TRUE(board.Signal(SIGTERM));
            EXPECT_EQ(board.Wait(kDeadline), 0) << board.Err();
        }
    }
}

TEST_F(BoardProgram, HelpNamesEveryFault) {
    ChildProcess board(kBoard, {"--help"});
    // Wait reads both pipes to their end before it reaps the child, so Out() holds the whole help
    // text afterwards.
    EXPECT_EQ(board.Wait(kDeadline), 0);
    for (const char* name : {"short-line", "silent-after", "silent-mid-line", "noise", "endless-noise",
                             "header-words", "high-values", "one-value", "hang-up", "late", "trickle",
                             "line-pause", "stray-start", "--device", "--link", "--unpaced", "--after", "--seed",
                             "--trickle", "--line-pause"}) {
        EXPECT_NE(board.Out().find(name), std::string::npos) << name;
    }
}

TEST_F(BoardProgram, RefusesBadArgumentsBeforeOpeningAnything) {
    // The list covers unknown names, missing or empty values, numbers that are negative, zero or
    // followed by other text, a stray word, and two faults asked for at once.
    const std::vector<std::vector<std::string>> refused = {
        {"--fault", "bogus"}, {"--fault"},          {"--after", "-1"},   {"--after", "x"},
        {"--after", "2x"},    {"--noise", "0"},     {"--late"},          {"--late", "0"},
        {"--seed", "-3"},     {"--link", ""},       {"--link"},          {"--bogus"},
        {"--device", ""},     {"--device"},
        {"--noise", "3", "--late", "9"},           {"unpaced"},
        {"--trickle"},        {"--trickle", "0"},   {"--line-pause", "x"}, {"--late", "9", "--trickle", "9"},
        {"--trickle", "9", "--line-pause", "9"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args[0] + (args.size() > 1 ? " " + args[1] : std::string()));
        ChildProcess board(kBoard, args);
        // Bad arguments exit with 2, which sets them apart from the 1 given when a device or link
        // cannot be had.
        EXPECT_EQ(board.Wait(kDeadline), 2);
        EXPECT_TRUE(board.Out().empty()) << board.Out();
        EXPECT_NE(board.Err().find("ombrix-board: "), std::string::npos);
        const std::string hint = "\nTry 'ombrix-board --help'.\n";
        EXPECT_TRUE(board.Err().ends_with(hint)) << board.Err();
    }
}

TEST_F(BoardProgram, SaysSoWhenTheLinkCannotBeMade) {
    // The directory that should hold the link does not exist, so the link cannot be created there.
    const std::string missing = (dir / "no-such-dir" / "com1").string();
    ChildProcess board(kBoard, {"--link", missing});
    EXPECT_EQ(board.Wait(kDeadline), 1);
    EXPECT_TRUE(board.Out().empty());
    EXPECT_NE(board.Err().find(missing), std::string::npos) << board.Err();
}

// A name that exists is someone's: the user's own assignment or a board
// already serving there. Refused with one line, no terminal named; the name
// is as it was, while the first board goes on serving through its own.
TEST_F(BoardProgram, RefusesANameThatExistsAndLeavesItAsItWas) {
    const std::string users = (dir / "com3").string();
    // The target need not exist, as a symlink can be made to any text. The board must therefore
    // respect the name itself, even when it leads nowhere.
    std::filesystem::create_symlink("/dev/serial/by-id/usb-Maker_Adapter-if00-port0", users);
    ChildProcess first(kBoard, {"--unpaced", "--link", link});
    std::string device;
    // The first line is awaited so that the first board's link is in place before a second board
    // tries the same name.
    ASSERT_TRUE(first.ReadLine(&device, kDeadline)) << first.Err();
    for (const std::string& name : {users, link}) {
        SCOPED_TRACE(name);
        const auto before = std::filesystem::read_symlink(name);
        ChildProcess second(kBoard, {"--unpaced", "--link", name});
        EXPECT_EQ(second.Wait(kDeadline), 1);
        EXPECT_EQ(second.Out(), "");
        EXPECT_EQ(second.Err(), "ombrix-board: cannot make the link " + name + ": it exists already, and is left as it is\n");
        EXPECT_EQ(std::filesystem::read_symlink(name), before);
    }
    // The viewer connects through the link after the refusal, which shows that it still leads to
    // the first board and that the board still answers.
    TerminalClient viewer(link);
    ASSERT_TRUE(viewer.Ok());
    ASSERT_TRUE(viewer.Request());
    std::vector<std::uint8_t> got;
    EXPECT_EQ(viewer.ReadUntil(got, kFrameBytes + 1, Clock::now() + kDeadline), ReadEnd::Complete);
    ASSERT_TRUE(first.Signal(SIGTERM));
    EXPECT_EQ(first.Wait(kDeadline), 0) << first.Err();
    // On ending, the first board removes its own link and leaves the user's alone.
    EXPECT_FALSE(LinkExists());
    EXPECT_EQ(std::filesystem::read_symlink(users), "/dev/serial/by-id/usb-Maker_Adapter-if00-port0");
}

}  // namespace
