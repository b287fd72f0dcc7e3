// Read and write time-outs on a real pseudo-terminal, measured with a steady clock.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comm/comm.h"
#include "platform/comm/posix/comm_driver.h"
#include "tests/comm/pty_fixture.h"

namespace {

using ptytest::Clock;
using ptytest::PtyPort;

// Behaviour checks, not speed checks: the lower bound is exact, the upper one
// leaves room for a busy machine.
constexpr long long kSlack = 150;

// Prints how far past its limit a call ended, in microseconds, for the record.
void Report(const std::string& what, long long limitMs, Clock::time_point start) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    const long long late = us - limitMs * 1000;
    std::printf("[timing] %s: limit %lld ms, ended after %.3f ms (%+lld us)\n", what.c_str(), limitMs, us / 1000.0,
                late);
    testing::Test::RecordProperty(what, static_cast<int>(late));
}

class Timeouts : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_port.Ok());
        m_h = m_port.Open();
        ASSERT_NE(m_h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(ptytest::MakeBinary(m_h, COMMTIMEOUTS{}));
    }
    void TearDown() override {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }
    void Queue(std::size_t n) {
        ASSERT_TRUE(m_port.pty().Send(std::string(n, 'q')));
        ASSERT_TRUE(ptytest::WaitInQueue(m_h, static_cast<DWORD>(n)));
    }
    void Set(COMMTIMEOUTS t) { ASSERT_TRUE(SetCommTimeouts(m_h, &t)); }

    PtyPort m_port;
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

struct ReadCase {
    const char* what;
    COMMTIMEOUTS timeouts;
    DWORD toRead;
    std::size_t queued;  // bytes waiting before the read; nothing arrives during it
    long long limitMs;   // when the read must end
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
    {"MAXDWORD/MAXDWORD/constant: at once when bytes wait", {MAXDWORD, MAXDWORD, 200, 0, 0}, 10, 3, 0},
    {"MAXDWORD interval, multiplier: total as computed", {MAXDWORD, 10, 100, 0, 0}, 10, 0, 200},
    {"all queued: at once", {1000, 0, 5000, 0, 0}, 164, 164, 0},
    {"no time-outs, all queued: at once", {0, 0, 0, 0, 0}, 5, 5, 0},
};

TEST_F(Timeouts, ReadEndsAtItsLimitAndReturnsTrueWithWhatCame) {
    for (const ReadCase& c : kReads) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));
        Set(c.timeouts);
        Queue(c.queued);
        std::string buf(c.toRead, '\0');
        DWORD n = 12345;
        const auto start = Clock::now();
        const BOOL ok = ReadFile(m_h, buf.data(), c.toRead, &n, nullptr);
        const long long took = ptytest::MillisSince(start);
        Report(c.what, c.limitMs, start);
        EXPECT_TRUE(ok);
        EXPECT_EQ(n, std::min<std::size_t>(c.queued, c.toRead));
        EXPECT_GE(took, c.limitMs);
        EXPECT_LE(took, c.limitMs + kSlack);
    }
}

// Sends bytes from the far end once the read is waiting in poll.
class SendWhenPolled : public comm::ForwardingDriver {
public:
    explicit SendWhenPolled(ptytest::Pty& pty, std::string bytes) : m_pty(pty), m_bytes(std::move(bytes)) {}
    comm::PollResult Poll(int fd, bool write, comm::Clock::time_point deadline) override {
        if (!m_sent && deadline > comm::Clock::now()) {
            m_sent = true;
            m_sender = std::async(std::launch::async, [this] { return m_pty.Send(m_bytes); });
        }
        return ForwardingDriver::Poll(fd, write, deadline);
    }
    bool Sent() { return m_sender.valid() && m_sender.get(); }

private:
    ptytest::Pty& m_pty;
    std::string m_bytes;
    bool m_sent = false;
    std::future<bool> m_sender;
};

TEST_F(Timeouts, AnyByteModeReturnsAsSoonAsOneArrives) {
    Set(COMMTIMEOUTS{MAXDWORD, MAXDWORD, 2000, 0, 0});
    SendWhenPolled sender(m_port.pty(), "AB");
    comm::ScopedDriver scope(sender);
    char buf[10];
    DWORD n = 0;
    const auto start = Clock::now();
    EXPECT_TRUE(ReadFile(m_h, buf, sizeof buf, &n, nullptr));
    const long long took = ptytest::MillisSince(start);
    EXPECT_TRUE(sender.Sent());
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, 2u);
    EXPECT_EQ(buf[0], 'A');
    EXPECT_LT(took, 2000) << "returned on the byte, not on the constant";
}

TEST_F(Timeouts, NoTimeoutsWaitsForEveryByte) {
    Set(COMMTIMEOUTS{0, 0, 0, 0, 0});
    Queue(5);
    SendWhenPolled sender(m_port.pty(), "67890");
    comm::ScopedDriver scope(sender);
    char buf[10];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(m_h, buf, sizeof buf, &n, nullptr));
    EXPECT_TRUE(sender.Sent());
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(std::string(buf, 10), "qqqqq67890");
}

TEST_F(Timeouts, IntervalTimerRestartsWithEveryByte) {
    // Bytes 25 ms apart never open a 60 ms gap, so all of them are read
    // although the whole read takes longer than the interval.
    Set(COMMTIMEOUTS{60, 0, 0, 0, 0});
    // Taken before the first byte can go, so the four gaps all fall after it.
    const auto start = Clock::now();
    auto sender = std::async(std::launch::async, [this] {
        for (char c : std::string("12345")) {
            if (!m_port.pty().Send(std::string(1, c))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return true;
    });
    char buf[5];
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(m_h, buf, sizeof buf, &n, nullptr));
    const long long took = ptytest::MillisSince(start);
    EXPECT_TRUE(sender.get());
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(std::string(buf, n), "12345");
    EXPECT_GE(took, 4 * 25);
}

TEST_F(Timeouts, WriteEndsAtItsTotalLimitWithFewerBytes) {
    // Nobody reads the far end, so the terminal's buffer fills and stays full.
    Set(COMMTIMEOUTS{0, 0, 0, 0, 100});
    const std::string big(1 << 20, 'w');
    DWORD n = 0;
    auto start = Clock::now();
    EXPECT_TRUE(WriteFile(m_h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
    long long took = ptytest::MillisSince(start);
    Report("write constant 100 ms, buffer filling", 100, start);
    EXPECT_GT(n, 0u);
    EXPECT_LT(n, big.size());
    EXPECT_GE(took, 100);
    EXPECT_LE(took, 100 + kSlack);

    // Full already: multiplier x bytes + constant, nothing goes.
    Set(COMMTIMEOUTS{0, 0, 0, 5, 20});
    start = Clock::now();
    EXPECT_TRUE(WriteFile(m_h, big.data(), 20, &n, nullptr));
    took = ptytest::MillisSince(start);
    Report("write 5 ms x 20 + 20 ms, buffer full", 120, start);
    EXPECT_EQ(n, 0u);
    EXPECT_GE(took, 120);
    EXPECT_LE(took, 120 + kSlack);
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

}  // namespace
