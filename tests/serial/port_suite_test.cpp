// The serial calls on a port whose far end the test holds, the same cases on every system: time-outs,
// waits, queues, settings, bytes both ways (FarEnd.h names the transport).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/comm/comm.h"
#include "tests/serial/FarEnd.h"
#include "tests/serial/HeldPort.h"

namespace {

using serialtest::Clock;
using serialtest::MillisSince;
using serialtest::Queued;
using serialtest::ReadExactly;
using serialtest::Report;

// Behaviour checks, not speed checks: the lower bound is exact, the upper one leaves room for a busy
// machine.
constexpr long long kSlack = 150;

class Port : public serialtest::HeldPort {
protected:
    // The far end sends n bytes, and they are in the port's queue.
    void Queue(std::size_t n) {
        ASSERT_TRUE(m_far->Send(std::string(n, 'q')));
        ASSERT_TRUE(serialtest::WaitInQueue(m_h, static_cast<DWORD>(n)));
    }
    void Set(COMMTIMEOUTS t) { ASSERT_TRUE(SetCommTimeouts(m_h, &t)); }
};

using Timeouts = Port;

struct ReadCase {
    const char* what;
    COMMTIMEOUTS timeouts;
    DWORD toRead;
    std::size_t queued;  // bytes waiting before the read; nothing arrives during it
    long long limitMs;   // when the read must end
    bool anyByteWithBytesIn = false;
};

const ReadCase kReads[] = {
    {"interval ends a read after the last byte", {50, 0, 0, 0, 0}, 10, 3, 50},
    {"interval waits for a first byte; total ends it", {30, 0, 200, 0, 0}, 10, 0, 200},
    {"total = multiplier x bytes + constant", {0, 10, 50, 0, 0}, 10, 0, 150},
    {"total with some bytes in", {0, 1, 100, 0, 0}, 50, 20, 150},
    {"link settings, short line", {50, 10, 50, 10, 50}, 164, 100, 50},
    {"MAXDWORD interval alone: at once, nothing there", {MAXDWORD, 0, 0, 0, 0}, 10, 0, 0},
    {"MAXDWORD interval alone: at once, what is there", {MAXDWORD, 0, 0, 0, 0}, 10, 3, 0},
    {"MAXDWORD/MAXDWORD/constant: waits the constant", {MAXDWORD, MAXDWORD, 200, 0, 0}, 10, 0, 200},
    {"MAXDWORD/MAXDWORD/constant: at once when bytes wait", {MAXDWORD, MAXDWORD, 200, 0, 0}, 10, 3, 0, true},
    {"MAXDWORD interval, multiplier: total as computed", {MAXDWORD, 10, 100, 0, 0}, 10, 0, 200},
    {"all queued: at once", {1000, 0, 5000, 0, 0}, 164, 164, 0},
    {"no time-outs, all queued: at once", {0, 0, 0, 0, 0}, 5, 5, 0},
};

TEST_F(Timeouts, ReadEndsAtItsLimitAndReturnsTrueWithWhatCame) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.what);
        if (c.anyByteWithBytesIn && !serialtest::kSystemWays.anyByteReadTakesWaitingBytesAtOnce) {
            std::printf("[timing] %s: not this system's way\n", c.what);
            continue;
        }
        ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));
        Set(c.timeouts);
        Queue(c.queued);
        std::string buf(c.toRead, '\0');
        DWORD n = 12345;
        const auto start = Clock::now();
        const BOOL ok = ReadFile(m_h, buf.data(), c.toRead, &n, nullptr);
        const long long took = MillisSince(start);
        Report(c.what, c.limitMs, start);
        EXPECT_TRUE(ok);
        EXPECT_EQ(n, std::min<std::size_t>(c.queued, c.toRead));
        EXPECT_GE(took, c.limitMs);
        EXPECT_LE(took, c.limitMs + kSlack);
    }
}

TEST_F(Timeouts, IntervalTimerRestartsWithEveryByte) {
    // Bytes 25 ms apart never open a 60 ms gap, so all of them are read although the whole read takes
    // longer than the interval.
    Set(COMMTIMEOUTS{60, 0, 0, 0, 0});
    // Taken before the first byte can go, so the four gaps all fall after it.
    const auto start = Clock::now();
    auto sender = std::async(std::launch::async, [this] {
        for (char c : std::string("12345")) {
            if (!m_far->Send(std::string(1, c))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    });
    char buf[5];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(m_h, buf, sizeof buf, &n, nullptr));
    const long long took = MillisSince(start);
    EXPECT_TRUE(sender.get());
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, n), "12345");
    EXPECT_GE(took, 4 * 25);
}

TEST_F(Timeouts, TimeoutsReadBackAsSet) {
    COMMTIMEOUTS set{50, 10, 50, 10, 50};
    ASSERT_TRUE(SetCommTimeouts(m_h, &set));
    COMMTIMEOUTS got{};
    ASSERT_TRUE(GetCommTimeouts(m_h, &got));
    EXPECT_EQ(got.ReadIntervalTimeout, 50u);
    EXPECT_EQ(got.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(got.ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(got.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(got.WriteTotalTimeoutConstant, 50u);
}

using Waits = Port;

// A wait ends when the bytes asked for are in, not at its limit: one byte, and a packet that comes in three
// bursts 100 ms apart.
TEST_F(Waits, WakePromptlyWhenTheBytesAskedForAreIn) {
    ASSERT_TRUE(m_far->Send("z"));
    auto start = Clock::now();
    EXPECT_TRUE(WaitCommInput(m_h, 5000));
    EXPECT_LT(MillisSince(start), 1000);
    ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));

    start = Clock::now();
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!m_far->Send(std::string(i < 2 ? 60 : 44, 'p'))) return false;
        }
        return true;
    });
    EXPECT_TRUE(WaitCommInput(m_h, 5000, 164));
    const long long took = MillisSince(start);
    ASSERT_TRUE(sender.get());
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(Queued(m_h), 164u);
}

// Too few come: the wait ends at its limit, and what came stays queued.
TEST_F(Waits, TimeOutAtTheirLimitWhenFewerComeAndKeepWhatCame) {
    struct Case {
        std::size_t sent;
        DWORD asked;
        DWORD limitMs;
    };
    for (const Case c : {Case{0, 1, 60}, Case{5, 10, 600}, Case{100, 164, 150}}) {
        SCOPED_TRACE(testing::Message() << c.sent << " of " << c.asked);
        ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));
        Queue(c.sent);
        const auto start = Clock::now();
        EXPECT_FALSE(WaitCommInput(m_h, c.limitMs, c.asked));
        const long long took = MillisSince(start);
        EXPECT_GE(took, c.limitMs);
        EXPECT_LT(took, c.limitMs + kSlack);
        EXPECT_EQ(Queued(m_h), c.sent);
    }
}

TEST_F(Waits, BytesAlreadyWaitingAreEnoughWithoutAWait) {
    Queue(3);
    EXPECT_TRUE(WaitCommInput(m_h, 0, 3));
    EXPECT_TRUE(WaitCommInput(m_h, 0, 1));
    EXPECT_FALSE(WaitCommInput(m_h, 0, 4));
}

// A wait that looked at the queue without pause would burn the whole second.
TEST_F(Waits, AQuietLineCostsLittle) {
    const double cpuBefore = serialtest::ProcessCpuSeconds();
    const auto start = Clock::now();
    EXPECT_FALSE(WaitCommInput(m_h, 1000, 1));
    EXPECT_GE(MillisSince(start), 1000);
    EXPECT_LT(serialtest::ProcessCpuSeconds() - cpuBefore, 0.1);
}

using Queues = Port;

TEST_F(Queues, ClearCommErrorCountsAndPurgeEmpties) {
    EXPECT_TRUE(SetupComm(m_h, 10000, 10000));
    DWORD errors = 0xFFFF;
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(m_h, &errors, &st));
    EXPECT_EQ(errors, 0u);
    EXPECT_EQ(st.cbInQue, 0u);
    EXPECT_TRUE(ClearCommError(m_h, nullptr, nullptr));

    Queue(164);
    ASSERT_TRUE(ClearCommError(m_h, &errors, &st));
    EXPECT_EQ(st.cbInQue, 164u);
    EXPECT_TRUE(WaitCommInput(m_h, 0));

    ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));
    ASSERT_TRUE(ClearCommError(m_h, &errors, &st));
    EXPECT_EQ(st.cbInQue, 0u);
    EXPECT_FALSE(WaitCommInput(m_h, 0));
    EXPECT_TRUE(PurgeComm(m_h, PURGE_TXCLEAR | PURGE_TXABORT | PURGE_RXABORT));

    // The output queue: what the far end has not taken yet.
    const std::string out(300, 'y');
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(m_h, out.data(), 300, &n, nullptr));
    ASSERT_TRUE(ClearCommError(m_h, &errors, &st));
    EXPECT_LE(st.cbOutQue, 300u);
    EXPECT_EQ(m_far->Receive(300, std::chrono::milliseconds(2000)), out);
}

// Bytes read but not yet asked for are dropped with the rest; bytes that come after are kept.
TEST_F(Queues, PurgeDropsWhatCameBeforeAndKeepsLaterBytes) {
    Set(COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0});
    Queue(3000);
    EXPECT_EQ(ReadExactly(m_h, 1), "q");

    ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));
    EXPECT_EQ(Queued(m_h), 0u);
    EXPECT_FALSE(WaitCommInput(m_h, 0));
    EXPECT_FALSE(WaitCommInput(m_h, 0, 164));
    EXPECT_EQ(ReadExactly(m_h, 10), "");
    ASSERT_TRUE(m_far->Send("new"));
    ASSERT_TRUE(serialtest::WaitInQueue(m_h, 3));
    EXPECT_EQ(ReadExactly(m_h, 10), "new");
}

using Settings = Port;

// The link's settings read back as set, and the line carries every byte value both ways untouched: CR,
// LF, the stop and start characters, the rest of the control characters.
TEST_F(Settings, TheLinksSettingsReadBackAndCarryEveryByteValue) {
    // From other settings, so that the link's show.
    DCB other{};
    other.DCBlength = sizeof other;
    ASSERT_TRUE(GetCommState(m_h, &other));
    other.BaudRate = 9600;
    other.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(m_h, &other));
    ASSERT_TRUE(serialtest::MakeBinary(m_h, COMMTIMEOUTS{0, 0, 1000, 0, 1000}));
    DCB back{};
    back.DCBlength = sizeof back;
    ASSERT_TRUE(GetCommState(m_h, &back));
    EXPECT_EQ(back.BaudRate, 230400u);
    EXPECT_EQ(back.ByteSize, 8);
    EXPECT_EQ(back.Parity, NOPARITY);
    EXPECT_EQ(back.StopBits, ONESTOPBIT);
    EXPECT_EQ(back.fOutX, 0u);
    EXPECT_EQ(back.fInX, 0u);

    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    ASSERT_TRUE(m_far->Send(all));
    std::string got(256, '\0');
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(m_h, got.data(), 256, &n, nullptr));
    ASSERT_EQ(n, 256u);
    EXPECT_EQ(got, all);
    ASSERT_TRUE(WriteFile(m_h, all.data(), 256, &n, nullptr));
    EXPECT_EQ(n, 256u);
    EXPECT_EQ(m_far->Receive(256, std::chrono::milliseconds(2000)), all);
}

}  // namespace
