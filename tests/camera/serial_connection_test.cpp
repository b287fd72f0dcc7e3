// The port connection: device names, the open sequence and its failures, the two closes, the queue count.
#include "camera/SerialConnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "platform/comm/comm.h"
#include "platform/comm/posix/comm_driver.h"
#include "tests/comm/pty_fixture.h"

namespace {

using ptytest::PtyPort;

TEST(PortName, BuiltFromTheTextUnchanged) {
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"1", "COM1"},
        {"7", "COM7"},
        {"9", "COM9"},
        {"10", "\\\\.\\COM10"},
        {"16", "\\\\.\\COM16"},
        {"256", "\\\\.\\COM256"},
        {"", "COM"},
        {" 7", "\\\\.\\COM 7"},
        {"7 ", "\\\\.\\COM7 "},
        {"COM3", "\\\\.\\COMCOM3"},
        {"x", "COMx"},
        {"\xC3\xA9", "COM\xC3\xA9"},                  // one 16-bit character in UTF-8
        {"\xF0\x9F\x98\x80", "\\\\.\\COM\xF0\x9F\x98\x80"},  // a surrogate pair: two
    };
    for (const Case& c : cases) EXPECT_EQ(SerialConnection::PortNameFor(c.text), c.name) << c.text;
}

// A connection whose status line and port mark are recorded.
struct Recorded {
    std::vector<std::string> status;
    std::vector<PortMark> marks;
    SerialConnection conn{[this](const std::string& s) { status.push_back(s); },
                          [this](PortMark m) { marks.push_back(m); }};
};

// Counts opens and closes, and makes the chosen step fail.
class StepDriver : public comm::ForwardingDriver {
public:
    enum class Fail { None, Open, Setup, GetState, SetState, Timeouts };
    explicit StepDriver(Fail fail) : m_fail(fail) {}

    int Open(const std::string& path) override {
        if (m_fail == Fail::Open) return -1;
        const int fd = ForwardingDriver::Open(path);
        if (fd >= 0) ++opens;
        return fd;
    }
    void Close(int fd) override {
        ++closes;
        ForwardingDriver::Close(fd);
    }
    bool SetupQueues(int fd, DWORD in, DWORD out) override {
        return m_fail != Fail::Setup && ForwardingDriver::SetupQueues(fd, in, out);
    }
    bool GetState(int fd, DCB& dcb) override {
        return m_fail != Fail::GetState && ForwardingDriver::GetState(fd, dcb);
    }
    bool SetState(int fd, const DCB& dcb) override {
        // Only the change fails; putting the saved settings back still works.
        if (m_fail == Fail::SetState && dcb.BaudRate == static_cast<DWORD>(kLinkBaudRate)) return false;
        return ForwardingDriver::SetState(fd, dcb);
    }
    bool SetTimeouts(int fd, const COMMTIMEOUTS& t) override {
        return m_fail != Fail::Timeouts && ForwardingDriver::SetTimeouts(fd, t);
    }
    bool Purge(int fd, bool rx, bool tx) override {
        purges.push_back({rx, tx});
        return ForwardingDriver::Purge(fd, rx, tx);
    }

    int opens = 0;
    int closes = 0;
    std::vector<std::pair<bool, bool>> purges;

private:
    Fail m_fail;
};

TEST(OpenPort, EachFailingStepReportsItsTextAndLeavesNothingBehind) {
    struct Case {
        StepDriver::Fail fail;
        const char* text;
    };
    const Case cases[] = {
        {StepDriver::Fail::Open, "Error Creating Com Port Interface."},
        {StepDriver::Fail::Setup, "Error Setting up Com Port"},
        {StepDriver::Fail::GetState, "Error Getting Port State."},
        {StepDriver::Fail::SetState, "Error Setting Port State."},
        {StepDriver::Fail::Timeouts, "Error Setting Port Timeouts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PtyPort port(5);
        ASSERT_TRUE(port.Ok());
        const termios before = port.pty().Settings();
        Recorded r;
        r.status.push_back("earlier text");
        {
            StepDriver driver(c.fail);
            comm::ScopedDriver scope(driver);
            r.conn.OpenFromText("5");
            EXPECT_EQ(driver.opens, driver.closes) << "the half-open handle is closed";
            EXPECT_TRUE(driver.purges.empty());
        }
        EXPECT_EQ(r.conn.PortName(), "COM5");
        EXPECT_EQ(r.status, (std::vector<std::string>{"earlier text", c.text}));
        EXPECT_TRUE(r.marks.empty()) << "the port mark is left as it was";
        EXPECT_FALSE(r.conn.IsOpen());
        EXPECT_EQ(r.conn.Handle(), nullptr);
        EXPECT_EQ(r.conn.BytesInQueue(), 0);
        EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before))
            << ptytest::Show(port.pty().Settings()) << "\n" << ptytest::Show(before);

        // No port is held: it opens at once, and Close only shows the cross.
        HANDLE h = port.Open();
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(CloseHandle(h));
        r.conn.ClosePort();
        EXPECT_EQ(r.status.back(), c.text);
        EXPECT_EQ(r.marks, std::vector<PortMark>{PortMark::Closed});
    }
}

TEST(OpenPort, NamesThatOpenNothingFailAtTheFirstStep) {
    ptytest::DosDevices dev;
    for (const char* text : {"", " 7", "COM3", "0", "257", "x"}) {
        Recorded r;
        r.conn.OpenFromText(text);
        EXPECT_EQ(r.status, std::vector<std::string>{"Error Creating Com Port Interface."}) << text;
        EXPECT_FALSE(r.conn.IsOpen());
        EXPECT_TRUE(r.marks.empty());
    }
}

TEST(OpenPort, SuccessConfiguresTheLinkAndReports) {
    PtyPort port(12);
    ASSERT_TRUE(port.Ok());
    Recorded r;
    StepDriver driver(StepDriver::Fail::None);
    comm::ScopedDriver scope(driver);
    r.conn.OpenFromText("12");
    ASSERT_TRUE(r.conn.IsOpen());
    EXPECT_EQ(r.conn.PortName(), "\\\\.\\COM12");
    EXPECT_EQ(r.status, std::vector<std::string>{"COM Port open successful."});
    EXPECT_EQ(r.marks, std::vector<PortMark>{PortMark::Open});
    EXPECT_EQ(driver.purges, (std::vector<std::pair<bool, bool>>{{true, false}}));

    const termios t = port.pty().Settings();
    EXPECT_EQ(cfgetospeed(&t), B230400);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(r.conn.Handle(), &dcb));
    EXPECT_EQ(dcb.BaudRate, 230400u);
    EXPECT_EQ(dcb.fAbortOnError, 1u);
    COMMTIMEOUTS to{};
    ASSERT_TRUE(GetCommTimeouts(r.conn.Handle(), &to));
    EXPECT_EQ(to.ReadIntervalTimeout, 50u);
    EXPECT_EQ(to.ReadTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(to.ReadTotalTimeoutConstant, 50u);
    EXPECT_EQ(to.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(to.WriteTotalTimeoutConstant, 50u);

    EXPECT_EQ(r.conn.BytesInQueue(), 0);
    ASSERT_TRUE(port.pty().Send(std::string(164, 'p')));
    EXPECT_TRUE(ptytest::WaitFor([&] { return r.conn.BytesInQueue() == 164; }));
    r.conn.CloseSilently();
}

TEST(OpenPort, CloseAndSilentClosePutTheTerminalBackBitForBit) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "OK" : "Close COM Port");
        PtyPort port(3);
        ASSERT_TRUE(port.Ok());
        // Settings a binary link would never have, so nothing is restored by luck.
        termios t = port.pty().Settings();
        t.c_cc[VERASE] = 8;
        t.c_cc[VMIN] = 4;
        t.c_iflag |= IXOFF;
        cfsetispeed(&t, B4800);
        cfsetospeed(&t, B57600);
        ASSERT_EQ(tcsetattr(port.pty().Master(), TCSANOW, &t), 0);
        const termios before = port.pty().Settings();

        Recorded r;
        r.conn.OpenFromText("3");
        ASSERT_TRUE(r.conn.IsOpen());
        ASSERT_FALSE(ptytest::SameSettings(port.pty().Settings(), before));
        if (silent) {
            r.conn.CloseSilently();
            EXPECT_EQ(r.status, std::vector<std::string>{"COM Port open successful."});
            EXPECT_EQ(r.marks, std::vector<PortMark>{PortMark::Open});
        } else {
            r.conn.ClosePort();
            EXPECT_EQ(r.status, (std::vector<std::string>{"COM Port open successful.", "Serial Port Closed."}));
            EXPECT_EQ(r.marks, (std::vector<PortMark>{PortMark::Open, PortMark::Closed}));
        }
        EXPECT_FALSE(r.conn.IsOpen());
        EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before))
            << ptytest::Show(port.pty().Settings()) << "\n" << ptytest::Show(before);
        HANDLE h = port.Open();
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << "the port is free again";
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Another program left the port as a data line with XON/XOFF on (stty
// -icanon ixon ixoff): the link must still carry 0x11 and 0x13, and the
// close give that program's settings back.
TEST(OpenPort, SoftwareFlowControlLeftOnThePortIsOffForTheLinkAndComesBack) {
    for (bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "OK" : "Close COM Port");
        PtyPort port(3);
        ASSERT_TRUE(port.Ok());
        termios t = port.pty().Settings();
        t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
        t.c_iflag |= IXON | IXOFF | IXANY;
        ASSERT_EQ(tcsetattr(port.pty().Master(), TCSANOW, &t), 0);
        const termios before = port.pty().Settings();

        Recorded r;
        r.conn.OpenFromText("3");
        ASSERT_TRUE(r.conn.IsOpen());
        EXPECT_EQ(port.pty().Settings().c_iflag & (IXON | IXOFF | IXANY), 0u);

        // Stop and start characters in both directions, a stop last of all.
        const std::string bytes = std::string("\x11\x13pixel\x13\x11\x13", 10);
        ASSERT_TRUE(port.pty().Send(bytes));
        std::string got(bytes.size(), '\0');
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(r.conn.Handle(), got.data(), DWORD(got.size()), &n, nullptr));
        got.resize(n);
        EXPECT_EQ(got, bytes);
        ASSERT_TRUE(WriteFile(r.conn.Handle(), bytes.data(), DWORD(bytes.size()), &n, nullptr));
        EXPECT_EQ(port.pty().Receive(bytes.size()), bytes) << "a received stop holds no output";

        if (silent) {
            r.conn.CloseSilently();
        } else {
            r.conn.ClosePort();
        }
        EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before))
            << ptytest::Show(port.pty().Settings()) << "\n" << ptytest::Show(before);
    }
}

TEST(OpenPort, CloseWithoutAPortOnlyShowsTheCross) {
    Recorded r;
    r.conn.ClosePort();
    r.conn.CloseSilently();
    EXPECT_TRUE(r.status.empty());
    EXPECT_EQ(r.marks, std::vector<PortMark>{PortMark::Closed});
    EXPECT_EQ(r.conn.BytesInQueue(), 0);
}

TEST(OpenPort, APortHeldElsewhereFailsAtTheFirstStep) {
    PtyPort port(4);
    ASSERT_TRUE(port.Ok());
    HANDLE other = port.Open();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Recorded r;
    r.conn.OpenFromText("4");
    EXPECT_EQ(r.status, std::vector<std::string>{"Error Creating Com Port Interface."});
    EXPECT_FALSE(r.conn.IsOpen());
    EXPECT_TRUE(CloseHandle(other));
}

TEST(OpenPort, OpenWhileHeldClosesQuietlyAndOpensAgain) {
    PtyPort port(6);
    ASSERT_TRUE(port.Ok());
    const termios before = port.pty().Settings();
    Recorded r;
    StepDriver driver(StepDriver::Fail::None);
    comm::ScopedDriver scope(driver);
    r.conn.OpenFromText("6");
    ASSERT_TRUE(r.conn.IsOpen());
    const HANDLE first = r.conn.Handle();
    r.conn.OpenFromText("6");
    ASSERT_TRUE(r.conn.IsOpen());
    EXPECT_NE(r.conn.Handle(), first);
    EXPECT_EQ(driver.opens, 2);
    EXPECT_EQ(driver.closes, 1);
    EXPECT_FALSE(ClearCommError(first, nullptr, nullptr)) << "the first handle is gone";
    EXPECT_EQ(r.status, (std::vector<std::string>{"COM Port open successful.", "COM Port open successful."}));
    EXPECT_EQ(r.marks, (std::vector<PortMark>{PortMark::Open, PortMark::Closed, PortMark::Open}));

    // The second open saved the port's own settings, not the link's.
    r.conn.ClosePort();
    EXPECT_EQ(driver.closes, 2);
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before));
}

}  // namespace

namespace {

TEST(OpenPort, AVanishedBoardStillClosesCleanly) {
    PtyPort port(7);
    ASSERT_TRUE(port.Ok());
    Recorded r;
    r.conn.OpenFromText("7");
    ASSERT_TRUE(r.conn.IsOpen());
    port.pty().CloseMaster();
    EXPECT_EQ(r.conn.BytesInQueue(), 0);
    r.conn.ClosePort();
    EXPECT_FALSE(r.conn.IsOpen());
    EXPECT_EQ(r.status.back(), "Serial Port Closed.");
    EXPECT_EQ(r.marks.back(), PortMark::Closed);
}

}  // namespace
