// The port connection and the preview loop on a port whose far end the test holds, the same cases on every
// system: the open and both closes, texts that open nothing, frames whole and in order, stops, aborts and
// closes during a run, the faults that end a run (FarEnd.h names the transport, TestBoard.h the board on it).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "camera/PreviewLoop.h"
#include "camera/SerialConnection.h"
#include "tests/serial/FarEnd.h"
#include "tests/serial/TestBoard.h"

namespace {

using serialtest::Clock;
using serialtest::TestBoard;

// How much later than its limit a wait may end on a busy machine.
constexpr auto kSlack = std::chrono::milliseconds(600);

// A connection whose status line and port mark are recorded, and the port it is to open.
class Link : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        farEnd = serialtest::HoldFarEnd(why);
        ASSERT_NE(farEnd, nullptr) << why;
        text = std::to_string(farEnd->Number());
    }
    void Open() {
        port.OpenFromText(text);
        ASSERT_TRUE(port.IsOpen()) << (status.empty() ? "" : status.back());
    }

    std::unique_ptr<serialtest::FarEnd> farEnd;
    std::string text;
    std::vector<std::string> status;
    std::vector<PortMark> marks;
    SerialConnection port{[this](const std::string& s) { status.push_back(s); },
                          [this](PortMark m) { marks.push_back(m); }};
};

// The link's settings and time-outs while open; the port's own settings back after either close.
TEST_F(Link, OpenConfiguresTheLinkAndEitherClosePutsTheSettingsBack) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "OK" : "Close COM Port");
        status.clear();
        marks.clear();
        DCB before{};
        ASSERT_TRUE(serialtest::PortState(farEnd->Number(), before));
        // Something the open changes, so that putting it back shows.
        ASSERT_NE(before.BaudRate, static_cast<DWORD>(kLinkBaudRate));

        Open();
        EXPECT_EQ(port.PortName(), SerialConnection::PortNameFor(text));
        EXPECT_EQ(status, std::vector<std::string>{"COM Port open successful."});
        EXPECT_EQ(marks, std::vector<PortMark>{PortMark::Open});
        DCB during{};
        during.DCBlength = sizeof during;
        ASSERT_TRUE(GetCommState(port.Handle(), &during));
        EXPECT_EQ(during.BaudRate, static_cast<DWORD>(kLinkBaudRate));
        EXPECT_EQ(during.ByteSize, 8);
        EXPECT_EQ(during.Parity, NOPARITY);
        EXPECT_EQ(during.StopBits, ONESTOPBIT);
        EXPECT_EQ(during.fOutX, 0u);
        EXPECT_EQ(during.fInX, 0u);
        COMMTIMEOUTS to{};
        ASSERT_TRUE(GetCommTimeouts(port.Handle(), &to));
        EXPECT_EQ(to.ReadIntervalTimeout, 50u);
        EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 10u);
        EXPECT_EQ(to.ReadTotalTimeoutConstant, 50u);
        EXPECT_EQ(to.WriteTotalTimeoutMultiplier, 10u);
        EXPECT_EQ(to.WriteTotalTimeoutConstant, 50u);

        EXPECT_EQ(port.BytesInQueue(), 0);
        ASSERT_TRUE(farEnd->Send(std::string(kLineBytes, 'p')));
        EXPECT_TRUE(serialtest::WaitFor([&] { return port.BytesInQueue() == kLineBytes; }));

        if (silent) {
            port.CloseSilently();
            EXPECT_EQ(status, std::vector<std::string>{"COM Port open successful."});
            EXPECT_EQ(marks, std::vector<PortMark>{PortMark::Open});
        } else {
            port.ClosePort();
            EXPECT_EQ(status, (std::vector<std::string>{"COM Port open successful.", "Serial Port Closed."}));
            EXPECT_EQ(marks, (std::vector<PortMark>{PortMark::Open, PortMark::Closed}));
        }
        EXPECT_FALSE(port.IsOpen());
        DCB after{};
        ASSERT_TRUE(serialtest::PortState(farEnd->Number(), after)) << "the port is free again";
        EXPECT_TRUE(serialtest::DescribedAlike(before, after)) << "baud " << before.BaudRate << " then " << after.BaudRate;
    }
}

TEST_F(Link, CloseWithoutAPortOnlyShowsTheCross) {
    port.ClosePort();
    port.CloseSilently();
    EXPECT_TRUE(status.empty());
    EXPECT_EQ(marks, std::vector<PortMark>{PortMark::Closed});
    EXPECT_EQ(port.BytesInQueue(), 0);
}

// Only a COM number opens: the rest fail as an unknown port does, before anything is opened, and the
// number itself still opens after them.
TEST_F(Link, TextsThatAreNoComNumberFailAtTheFirstStep) {
    const std::string texts[] = {"", " 7", "COM3", "0", "257", "x", text + "\\..\\COM" + text, text + "/../COM" + text};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t);
        status.clear();
        marks.clear();
        port.OpenFromText(t);
        EXPECT_EQ(status, std::vector<std::string>{"Error Creating Com Port Interface.\nNo such device: COM" + t});
        EXPECT_FALSE(port.IsOpen());
        EXPECT_TRUE(marks.empty());
    }
    Open();
    port.CloseSilently();
}

class Preview : public Link {
protected:
    PreviewEnd Run() {
        const auto t0 = Clock::now();
        const PreviewEnd end = loop.Run(port, hooks);
        took = Clock::now() - t0;
        return end;
    }
    // Draws (keeps) every frame; ends the run silently after `frames`.
    void DrawUpTo(std::size_t frames) {
        hooks.draw = [this, frames](const FrameBuffer& wbuf) {
            drawn.push_back(wbuf);
            if (drawn.size() >= frames) loop.Abort();
        };
    }
    // The frames drawn are the board's first, in order.
    void ExpectTheBoardsFrames() {
        for (std::size_t i = 0; i < drawn.size(); ++i)
            EXPECT_TRUE(drawn[i] == TestBoard::Frame(static_cast<int>(i))) << "frame " << i;
    }

    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    std::vector<FrameBuffer> drawn;
    Clock::duration took{};
};

constexpr TestBoard::Options kUnpaced{.paced = false};

TEST_F(Preview, StopInDispatchReceivesTheFrameWholeAndDoesNotDrawIt) {
    TestBoard board(*farEnd, kUnpaced);
    Open();
    DrawUpTo(100);
    int dispatches = 0;
    hooks.dispatch = [&] {
        if (++dispatches == 2) loop.RequestStop();
    };
    EXPECT_EQ(Run(), PreviewEnd::Stopped);
    EXPECT_EQ(drawn.size(), 1u);
    ExpectTheBoardsFrames();
    EXPECT_TRUE(serialtest::WaitFor([&] { return board.FramesSent() == 2; })) << board.FramesSent();
    EXPECT_EQ(board.Requests(), 2);
    // Nothing of the stopped frame is left behind on the line.
    EXPECT_EQ(port.BytesInQueue(), 0);
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(Preview, StopWhileIdleHasNoEffectOnTheNextRun) {
    TestBoard board(*farEnd, kUnpaced);
    Open();
    loop.RequestStop();
    DrawUpTo(2);
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    EXPECT_EQ(drawn.size(), 2u);
}

TEST_F(Preview, StartWhileRunningIsIgnored) {
    TestBoard board(*farEnd, kUnpaced);
    Open();
    DrawUpTo(2);
    std::vector<PreviewEnd> nested;
    hooks.dispatch = [&] { nested.push_back(loop.Run(port, hooks)); };
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    EXPECT_EQ(nested, (std::vector<PreviewEnd>{PreviewEnd::AlreadyRunning, PreviewEnd::AlreadyRunning}));
    ASSERT_EQ(drawn.size(), 2u);
    ExpectTheBoardsFrames();
    EXPECT_EQ(board.Requests(), 2);
    EXPECT_FALSE(loop.IsRunning());
}

TEST_F(Preview, AbortInDispatchEndsSilentlyWithThePortOpen) {
    TestBoard board(*farEnd, kUnpaced);
    Open();
    DrawUpTo(100);
    hooks.dispatch = [&] { loop.Abort(); };
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(port.IsOpen());
}

TEST_F(Preview, NoPortEndsAtOnce) {
    TestBoard board(*farEnd, kUnpaced);
    DrawUpTo(100);
    EXPECT_EQ(Run(), PreviewEnd::Failure);
    EXPECT_LE(took, std::chrono::milliseconds(50));
    EXPECT_EQ(board.Requests(), 0);
}

TEST_F(Preview, RequestsComeOneAtATimeAfterEachFrame) {
    TestBoard board(*farEnd, {});
    Open();
    std::vector<int> requestsAtDraw;
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        requestsAtDraw.push_back(board.Requests());
        if (drawn.size() == 2) loop.Abort();
    };
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    EXPECT_EQ(requestsAtDraw, (std::vector<int>{1, 2}));
    ASSERT_TRUE(serialtest::WaitFor([&] { return board.Requests() >= 2; }));
    EXPECT_EQ(board.Requests(), 2);
}

struct CloseCase {
    const char* name;
    bool silently;
};

class PreviewPortClosed : public Preview, public testing::WithParamInterface<CloseCase> {};

// Close COM Port or OK pressed during a preview: the run ends at its next port step instead of waiting for
// a port that is gone.
TEST_P(PreviewPortClosed, InDispatchEndsAtOnce) {
    TestBoard board(*farEnd, {});
    Open();
    DrawUpTo(100);
    Clock::time_point closed{};
    hooks.dispatch = [&] {
        if (GetParam().silently)
            port.CloseSilently();
        else
            port.ClosePort();
        closed = Clock::now();
    };
    EXPECT_EQ(Run(), PreviewEnd::Failure);
    EXPECT_TRUE(drawn.empty());
    EXPECT_LE(Clock::now() - closed, std::chrono::milliseconds(50));
    EXPECT_FALSE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Closes, PreviewPortClosed,
                         testing::Values(CloseCase{"close_com_port", false}, CloseCase{"ok", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames come whole and in order, and the loop sleeps while they cross the line.
TEST_F(Preview, ReceivesTheBoardsFramesWithoutSpinning) {
    TestBoard board(*farEnd, {});
    Open();
    constexpr int kFrames = 8;
    Clock::time_point firstDrawn{};
    double cpuAtFirst = 0;
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        if (drawn.size() == 1) {
            firstDrawn = Clock::now();
            cpuAtFirst = serialtest::ProcessCpuSeconds();
        }
        if (drawn.size() == kFrames - 1) loop.RequestStop();
    };
    EXPECT_EQ(Run(), PreviewEnd::Stopped);
    const double wall = std::chrono::duration<double>(Clock::now() - firstDrawn).count();
    const double cpu = serialtest::ProcessCpuSeconds() - cpuAtFirst;
    port.CloseSilently();

    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(kFrames - 1));
    ExpectTheBoardsFrames();
    // The figures themselves belong to the benchmarks; this only shows the loop does not spin.
    const double wireFps = static_cast<double>(kLinkBytesPerSecond) / (1 + kFrameBytes);
    std::printf("%d frames after the first in %.3f s: %.3f of the wire limit, CPU %.1f %% of a core\n",
                kFrames - 1, wall, (kFrames - 1) / wall / wireFps, 100.0 * cpu / wall);
    EXPECT_LT(cpu, 0.25 * wall);
}

struct FaultCase {
    const char* name;
    TestBoard::Fault fault;
};

class PreviewFaults : public Preview, public testing::WithParamInterface<FaultCase> {};

// The request after a whole frame fails: the run ends as a failure once the line has been silent for the
// loop's limit, not much later, with the port still open.
TEST_P(PreviewFaults, EndTheRunAsAFailureAtTheSilenceLimit) {
    TestBoard board(*farEnd, {.paced = false, .fault = GetParam().fault, .afterFrames = 1});
    Open();
    Clock::time_point lastDrawn{};
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        lastDrawn = Clock::now();
    };
    EXPECT_EQ(Run(), PreviewEnd::Failure);
    const auto silent = Clock::now() - lastDrawn;
    ASSERT_EQ(drawn.size(), 1u);
    ExpectTheBoardsFrames();
    EXPECT_GE(silent, link_limits::kSilence);
    EXPECT_LE(silent, link_limits::kSilence + kSlack)
        << std::chrono::duration_cast<std::chrono::milliseconds>(silent).count() << " ms";
    EXPECT_TRUE(port.IsOpen());
    EXPECT_EQ(board.Requests(), 2);
    port.CloseSilently();
}

INSTANTIATE_TEST_SUITE_P(Faults, PreviewFaults,
                         testing::Values(FaultCase{"short_line", TestBoard::Fault::ShortLine},
                                         FaultCase{"silence", TestBoard::Fault::Silence}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
