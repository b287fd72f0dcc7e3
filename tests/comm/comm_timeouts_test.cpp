// Read and write time-outs on a real pseudo-terminal, measured with a steady clock: the cases that need the
// driver seam or a far end nobody reads (the rest are the serial suite's, tests/serial).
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
#include "tests/serial/HeldPort.h"

namespace {

using ptytest::Clock;
using ptytest::PtyPort;
using serialtest::Report;

// Behaviour checks, not speed checks: the lower bound is exact, the upper one
// leaves room for a busy machine.
constexpr long long kSlack = 150;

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

}  // namespace
