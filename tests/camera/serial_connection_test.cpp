// The port connection where Linux shows more than the serial suite can (tests/serial): device names, each
// step of the open made to fail through the driver seam, the terminal's own settings bit for bit, the sysfs
// reasons, the port sink.
#include "camera/SerialConnection.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/FrameFormat.h"
#include "platform/comm/comm.h"
#include "platform/comm/posix/comm_driver.h"
#include "tests/comm/fake_sysfs.h"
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

// The status line's first line: the step's own text.
std::string FirstLine(const std::string& status) { return status.substr(0, status.find('\n')); }

// A connection whose status line and port mark are recorded.
struct Recorded {
    std::vector<std::string> status;
    std::vector<PortMark> marks;
    SerialConnection conn{[this](const std::string& s) { status.push_back(s); },
                          [this](PortMark m) { marks.push_back(m); }};
};

// Counts opens and closes, and makes the chosen step fail, the system
// saying `error` where the step has a reason to give.
class StepDriver : public comm::ForwardingDriver {
public:
    enum class Fail { None, Open, Setup, GetState, SetState, Timeouts };
    explicit StepDriver(Fail fail, int error = EIO) : m_fail(fail), m_error(error) {}

    int Open(const std::string& path) override {
        if (m_fail == Fail::Open) {
            errno = m_error;
            return -1;
        }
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
        if (m_fail == Fail::SetState && dcb.BaudRate == static_cast<DWORD>(kLinkBaudRate)) {
            errno = m_error;
            return false;
        }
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
    int m_error;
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
        ASSERT_EQ(r.status.size(), 2u);
        EXPECT_EQ(FirstLine(r.status.back()), c.text);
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
        EXPECT_EQ(FirstLine(r.status.back()), c.text);
        EXPECT_EQ(r.marks, std::vector<PortMark>{PortMark::Closed});
    }
}

// A refused open says why under the step's text, from what the system said
// at CreateFileW or SetCommState, in words a person can act on.
TEST(OpenPort, AFailedOpenSaysWhyOnTheLinesAfterTheStepsText) {
    struct Case {
        const char* what;
        StepDriver::Fail fail;
        int error;
        std::string reason;  // PTY stands for the terminal's path
    };
    const Case cases[] = {
        {"not allowed", StepDriver::Fail::Open, EACCES,
         "Error Creating Com Port Interface.\nNot allowed (dialout group):\nsudo adduser $USER dialout\nthen log in again"},
        {"held by another program", StepDriver::Fail::Open, EBUSY,
         "Error Creating Com Port Interface.\nIn use by another program: PTY"},
        {"no such device", StepDriver::Fail::Open, ENOENT, "Error Creating Com Port Interface.\nNo such device: PTY"},
        {"no serial port", StepDriver::Fail::Open, ENOTTY, "Error Creating Com Port Interface.\nNot a serial port: PTY"},
        {"a speed the port cannot take", StepDriver::Fail::SetState, EINVAL,
         "Error Setting Port State.\nCannot run at 230400 baud: PTY"},
        {"anything else", StepDriver::Fail::SetState, EIO, "Error Setting Port State.\nInput/output error: PTY"},
        {"a step with nothing more to say", StepDriver::Fail::Timeouts, EIO, "Error Setting Port Timeouts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPort port(5);
        ASSERT_TRUE(port.Ok());
        Recorded r;
        {
            StepDriver driver(c.fail, c.error);
            comm::ScopedDriver scope(driver);
            r.conn.OpenFromText("5");
        }
        std::string want = c.reason;
        if (const auto at = want.find("PTY"); at != std::string::npos) want.replace(at, 3, port.pty().SlavePath());
        EXPECT_EQ(r.status, std::vector<std::string>{want});
        EXPECT_FALSE(r.conn.IsOpen());
    }
}

// A built-in UART at the usual clock (1.8432 MHz) takes 115200 baud at most:
// the kernel's sysfs says so without an open, and the reason names the port
// and both rates. One whose clock allows the rate has been refused for
// another reason, which the line then does not guess at.
TEST(OpenPort, ASpeedTheUartCannotMakeNamesItsTopSpeed) {
    struct Case {
        const char* clock;
        std::string reason;
    };
    const Case cases[] = {
        {"1843200", "ttyS1 runs at most 115200 baud; the board needs 230400"},
        {"921600", "ttyS1 runs at most 57600 baud; the board needs 230400"},
        {"7372800", "Cannot run at 230400 baud: PTY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        PtyPort port(6);
        ASSERT_TRUE(port.Ok());
        ptytest::FakeSysfs sysfs;
        ASSERT_TRUE(sysfs.AddTty(port.pty().SlavePath(), "ttyS1", true, {{"uartclk", c.clock}, {"type", "4"}}));
        Recorded r;
        {
            StepDriver driver(StepDriver::Fail::SetState, EINVAL);
            comm::ScopedDriver scope(driver);
            r.conn.OpenFromText("6");
        }
        std::string want = c.reason;
        if (const auto at = want.find("PTY"); at != std::string::npos) want.replace(at, 3, port.pty().SlavePath());
        EXPECT_EQ(r.status, std::vector<std::string>{"Error Setting Port State.\n" + want});
    }
}

// The settings as a UART at the usual clock takes them: a rate above 115200
// is quietly replaced by the one the line had, as the 8250 driver does.
class SlowUart final : public comm::TerminalAttributes {
public:
    int Get(int fd, termios& t) override { return tcgetattr(fd, &t); }
    int Set(int fd, const termios& t) override {
        termios taken = t;
        termios was{};
        if (cfgetospeed(&t) > B115200 && tcgetattr(fd, &was) == 0) {
            cfsetispeed(&taken, cfgetispeed(&was));
            cfsetospeed(&taken, cfgetospeed(&was));
        }
        return tcsetattr(fd, TCSANOW, &taken);
    }
};

// The whole way from such a UART to the operator: the open fails at its
// settings, the line is left as it was, and both the trace and the status
// line name the port's top speed, which sysfs gives without an open.
TEST(OpenPort, AUartAtTheUsualClockSaysWhyItCannotTakeTheLinksRate) {
    PtyPort port(7);
    ASSERT_TRUE(port.Ok());
    ptytest::FakeSysfs sysfs;
    ASSERT_TRUE(sysfs.AddTty(port.pty().SlavePath(), "ttyS1", true, {{"uartclk", "1843200"}, {"type", "4"}}));
    const termios before = port.pty().Settings();
    SlowUart uart;
    const std::unique_ptr<comm::Driver> driver = comm::MakePosixDriver(uart);
    Recorded r;
    testing::internal::CaptureStderr();
    {
        comm::ScopedDriver scope(*driver);
        r.conn.OpenFromText("7");
    }
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status,
              std::vector<std::string>{"Error Setting Port State.\nttyS1 runs at most 115200 baud; the board needs 230400"});
    EXPECT_NE(trace.find("comm: SetCommState: ttyS1 runs at most 115200 baud; 230400 asked for\n"), std::string::npos)
        << trace;
    EXPECT_FALSE(r.conn.IsOpen());
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before));
}

// What the link's settings make of the terminal, and the one purge of what came before (the DCB, the
// time-outs and the reports are the serial suite's); a two-digit port takes the device prefix.
TEST(OpenPort, SuccessMakesTheTerminalARawLinkAfterOnePurge) {
    PtyPort port(12);
    ASSERT_TRUE(port.Ok());
    Recorded r;
    StepDriver driver(StepDriver::Fail::None);
    comm::ScopedDriver scope(driver);
    r.conn.OpenFromText("12");
    ASSERT_TRUE(r.conn.IsOpen());
    EXPECT_EQ(r.conn.PortName(), "\\\\.\\COM12");
    EXPECT_EQ(driver.purges, (std::vector<std::pair<bool, bool>>{{true, false}}));

    const termios t = port.pty().Settings();
    EXPECT_EQ(cfgetospeed(&t), B230400);
    EXPECT_EQ(t.c_cflag & (CSIZE | PARENB | CSTOPB), tcflag_t(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(r.conn.Handle(), &dcb));
    EXPECT_EQ(dcb.fAbortOnError, 1u);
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

TEST(OpenPort, APortHeldElsewhereFailsAtTheFirstStep) {
    PtyPort port(4);
    ASSERT_TRUE(port.Ok());
    HANDLE other = port.Open();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    Recorded r;
    r.conn.OpenFromText("4");
    EXPECT_EQ(r.status, std::vector<std::string>{"Error Creating Com Port Interface.\nIn use by another program: " +
                                                 port.pty().SlavePath()});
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

namespace {

// What the port sink heard, and what the port was like at that moment.
struct Heard {
    HANDLE handle;
    bool held;          // settings given: the port is held
    DWORD baudRate;     // of the settings given
    bool lineAsFound;   // the terminal still (or again) had its own settings
    bool stillOpen;     // the handle still answered
};

// Whoever puts the port back at an abrupt ending learns the handle with the
// port's own settings before anything changes them, and is told before every
// close, once the settings are back and while the handle still works.
TEST(OpenPort, ThePortSinkHearsOfThePortFromItsSettingsToEveryClose) {
    enum class Then { Close, CloseSilently, OpenAgain };
    struct Case {
        const char* what;
        StepDriver::Fail fail;
        Then then;
        std::vector<bool> held;  // the calls, in order: held or closing
    };
    const Case cases[] = {
        {"Close COM Port", StepDriver::Fail::None, Then::Close, {true, false}},
        {"OK", StepDriver::Fail::None, Then::CloseSilently, {true, false}},
        {"open while held", StepDriver::Fail::None, Then::OpenAgain, {true, false, true, false}},
        {"setup fails", StepDriver::Fail::Setup, Then::Close, {false}},
        {"reading the settings fails", StepDriver::Fail::GetState, Then::Close, {false}},
        {"the link's settings refused", StepDriver::Fail::SetState, Then::Close, {true, false}},
        {"time-outs refused", StepDriver::Fail::Timeouts, Then::Close, {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtyPort port(9);
        ASSERT_TRUE(port.Ok());
        termios own = port.pty().Settings();
        cfsetispeed(&own, B4800);
        cfsetospeed(&own, B4800);
        ASSERT_EQ(tcsetattr(port.pty().Master(), TCSANOW, &own), 0);
        const termios before = port.pty().Settings();

        std::vector<Heard> heard;
        SerialConnection conn(nullptr, nullptr, [&](HANDLE h, const DCB* found) {
            heard.push_back({h, found != nullptr, found != nullptr ? found->BaudRate : 0,
                             ptytest::SameSettings(port.pty().Settings(), before),
                             ClearCommError(h, nullptr, nullptr) == TRUE});
        });
        StepDriver driver(c.fail);
        comm::ScopedDriver scope(driver);
        conn.OpenFromText("9");
        if (c.then == Then::OpenAgain) conn.OpenFromText("9");
        if (c.then == Then::CloseSilently) {
            conn.CloseSilently();
        } else {
            conn.ClosePort();
        }

        ASSERT_EQ(heard.size(), c.held.size());
        for (std::size_t i = 0; i < heard.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(heard[i].held, c.held[i]);
            EXPECT_NE(heard[i].handle, nullptr);
            EXPECT_TRUE(heard[i].lineAsFound) << "told while the line had settings of the link's";
            EXPECT_TRUE(heard[i].stillOpen) << "told after the close";
            if (heard[i].held) {
                EXPECT_EQ(heard[i].baudRate, 4800u) << "the port's own settings, not the link's";
            } else if (i > 0) {
                EXPECT_EQ(heard[i].handle, heard[i - 1].handle) << "the port held is the one closed";
            }
        }
        EXPECT_EQ(driver.closes, driver.opens);
        EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before));
    }
}

}  // namespace
