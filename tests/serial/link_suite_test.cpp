// The port connection and the preview loop on a port whose far end the test holds, the same cases on every
// system: the open and both closes, texts that open nothing, frames whole and in order, the faults that end
// a run (FarEnd.h names the transport, TestBoard.h the board on it).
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
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    std::vector<FrameBuffer> drawn;
    Clock::duration took{};
};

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
    for (std::size_t n = 0; n < drawn.size(); ++n)
        EXPECT_TRUE(drawn[n] == TestBoard::Frame(static_cast<int>(n))) << "frame " << n;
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
    EXPECT_TRUE(drawn[0] == TestBoard::Frame(0));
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
