// The serial functions on a real pseudo-terminal, where they are Linux's own: handles, termios, the
// read-ahead and what it costs, a vanishing device, the driver seam (the rest are the serial suite's,
// tests/serial).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comm/comm.h"
#include "platform/comm/posix/comm_driver.h"
#include "tests/comm/pty_fixture.h"

namespace {

using ptytest::PtyPort;

// Calls every function once with the handle; true when none succeeded.
bool EveryCallFails(HANDLE h) {
    DCB dcb{};
    COMMTIMEOUTS t{};
    DWORD errors = 0;
    COMSTAT st{};
    char buf[4] = {};
    DWORD n = 0;
    return !SetupComm(h, 10000, 10000) && !GetCommState(h, &dcb) && !SetCommState(h, &dcb) &&
           !GetCommTimeouts(h, &t) && !SetCommTimeouts(h, &t) && !PurgeComm(h, PURGE_RXCLEAR) &&
           !ClearCommError(h, &errors, &st) && !ReadFile(h, buf, 1, &n, nullptr) &&
           !WriteFile(h, buf, 1, &n, nullptr) && !WaitCommInput(h, 0) && !CloseHandle(h);
}

TEST(CommHandles, NullStaleAndMadeUpHandlesFailCleanly) {
    EXPECT_TRUE(EveryCallFails(nullptr));
    EXPECT_TRUE(EveryCallFails(INVALID_HANDLE_VALUE));
    EXPECT_TRUE(EveryCallFails(reinterpret_cast<HANDLE>(std::uintptr_t{1})));
    EXPECT_TRUE(EveryCallFails(reinterpret_cast<HANDLE>(std::uintptr_t{0x10000})));
    int local = 0;
    EXPECT_TRUE(EveryCallFails(&local));

    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_TRUE(EveryCallFails(h));
    // A later open never brings the old handle back to life.
    HANDLE again = port.Open();
    ASSERT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_NE(again, h);
    EXPECT_TRUE(EveryCallFails(h));
    EXPECT_TRUE(SetupComm(again, 10000, 10000));
    EXPECT_TRUE(CloseHandle(again));
}

TEST(CommOpen, SecondOpenOfAHeldPortFailsAndSucceedsOnceReleased) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(port.Open(), INVALID_HANDLE_VALUE);
    ASSERT_TRUE(CloseHandle(h));
    HANDLE again = port.Open();
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
}

// Opens the path in a child process as an ordinary user, whom TIOCEXCL
// stops (root passes it, which is why the lock is there too). The errno of
// the open, 0 when it worked, or -1 when no child could be run that way.
int OpenAsOrdinaryUser(const std::string& path) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(255);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd >= 0 ? 0 : (errno & 0x7F));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

TEST(CommOpen, HeldPortRefusesOtherOpenersUntilClosed) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    // Let an ordinary user reach the device at all.
    ASSERT_EQ(chmod(port.pty().SlavePath().c_str(), 0666), 0);
    const int free = OpenAsOrdinaryUser(port.pty().SlavePath());
    if (free == -1) GTEST_SKIP() << "no child can run as an ordinary user here";
    ASSERT_EQ(free, 0) << "a free port opens";
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenAsOrdinaryUser(port.pty().SlavePath()), EBUSY);
    ASSERT_TRUE(CloseHandle(h));
    EXPECT_EQ(OpenAsOrdinaryUser(port.pty().SlavePath()), 0) << "released on close";
}

// Another program's hold on the port: its own descriptor of the device,
// exclusive or not.
struct OtherHolder {
    explicit OtherHolder(const std::string& path, bool exclusive) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && exclusive && ioctl(fd, TIOCEXCL) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~OtherHolder() {
        if (fd >= 0) ::close(fd);
    }
    // What the kernel says of the port's exclusivity; -1 when it cannot tell.
    int Exclusive() const {
        int excl = 0;
        return ioctl(fd, TIOCGEXCL, &excl) == 0 ? (excl != 0) : -1;
    }
    int fd = -1;
};

// Root passes TIOCEXCL, so only asking the kernel keeps another program's
// exclusive port from being shared and its exclusivity from being cleared.
TEST(CommOpen, APortAnotherProgramHoldsExclusivelyIsRefusedAndKeepsItsHold) {
    struct Case {
        const char* what;
        bool exclusive;
    };
    for (const Case c : {Case{"exclusive holder", true}, Case{"sharing holder", false}}) {
        SCOPED_TRACE(c.what);
        PtyPort port;
        ASSERT_TRUE(port.Ok());
        OtherHolder other(port.pty().SlavePath(), c.exclusive);
        ASSERT_GE(other.fd, 0);
        ASSERT_NE(other.Exclusive(), -1) << "the kernel tells exclusivity";
        HANDLE h = port.Open();
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, !c.exclusive);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_EQ(other.Exclusive(), 1) << "held by us, exclusively";
            EXPECT_TRUE(CloseHandle(h));
        }
        // Only the exclusivity this program set is gone.
        EXPECT_EQ(other.Exclusive(), c.exclusive ? 1 : 0);

        // The holder's bytes stay the holder's.
        if (c.exclusive) {
            ASSERT_TRUE(port.pty().Send("held\n"));  // a line: the holder's terminal is still cooked
            char buf[8] = {};
            EXPECT_TRUE(ptytest::WaitFor([&] { return ::read(other.fd, buf, sizeof buf) == 5; }));
            EXPECT_EQ(std::string(buf, 5), "held\n");
        }
    }
}

TEST(CommOpen, OnlyOpenExistingIsAccepted) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    EXPECT_EQ(CreateFileW(port.Name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, 2 /* CREATE_ALWAYS */, 0,
                          nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(CommState, UnchangedStateLeavesTermiosBitForBit) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    // A set-up no describing DCB could reproduce: odd control characters,
    // canonical mode, different input and output speeds.
    termios t = port.pty().Settings();
    t.c_cc[VINTR] = 1;
    t.c_cc[VMIN] = 7;
    t.c_cc[VTIME] = 3;
    t.c_lflag |= ECHOCTL;
    t.c_iflag |= IGNCR;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(port.pty().Master(), TCSANOW, &t), 0);
    const termios before = port.pty().Settings();

    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.BaudRate, 19200u);
    DCB changed = dcb;
    changed.BaudRate = 230400;
    ASSERT_TRUE(SetCommState(h, &changed));
    EXPECT_FALSE(ptytest::SameSettings(port.pty().Settings(), before));
    ASSERT_TRUE(SetCommState(h, &dcb));
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before))
        << ptytest::Show(port.pty().Settings()) << "\n" << ptytest::Show(before);

    // Several descriptions kept at once: the raw one can be put back too.
    ASSERT_TRUE(SetCommState(h, &changed));
    const termios raw = port.pty().Settings();
    DCB rawDcb{};
    ASSERT_TRUE(GetCommState(h, &rawDcb));
    ASSERT_TRUE(SetCommState(h, &dcb));
    ASSERT_TRUE(SetCommState(h, &rawDcb));
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), raw));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommState, FirstSettingsSurviveManyOthersAndAnyChangeMeansBinary) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    const termios before = port.pty().Settings();
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB saved{};
    ASSERT_TRUE(GetCommState(h, &saved));
    // Many other settings described after the first one.
    for (DWORD baud : {1200u, 2400u, 4800u, 9600u, 19200u, 57600u, 115200u, 230400u, 460800u, 921600u}) {
        DCB d = saved;
        d.BaudRate = baud;
        ASSERT_TRUE(SetCommState(h, &d));
        ASSERT_TRUE(GetCommState(h, &d));
    }
    ASSERT_TRUE(SetCommState(h, &saved));
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before));

    // Only fAbortOnError differs: still a changed DCB, so the line goes binary.
    DCB flagOnly = saved;
    flagOnly.fAbortOnError = 1;
    ASSERT_TRUE(SetCommState(h, &flagOnly));
    EXPECT_EQ(port.pty().Settings().c_lflag & ICANON, 0u);
    ASSERT_TRUE(SetCommState(h, &saved));
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before));
    EXPECT_TRUE(CloseHandle(h));
}

// A DCB says nothing of echo, output processing and much else, so a later
// state can read exactly as the one found at open did: handing the saved DCB
// back must still give the state found.
TEST(CommState, ALaterStateThatReadsLikeTheFirstDoesNotTakeItsPlace) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    termios t = port.pty().Settings();
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    t.c_iflag |= IXON | ICRNL;
    t.c_oflag |= OPOST | ONLCR;
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    ASSERT_EQ(tcsetattr(port.pty().Master(), TCSANOW, &t), 0);
    const termios before = port.pty().Settings();

    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB saved{};
    ASSERT_TRUE(GetCommState(h, &saved));
    // Changed only where the terminal keeps nothing: a raw line at the same rate.
    DCB other = saved;
    other.fDsrSensitivity = 1;
    ASSERT_TRUE(SetCommState(h, &other));
    ASSERT_FALSE(ptytest::SameSettings(port.pty().Settings(), before));
    DCB later{};
    ASSERT_TRUE(GetCommState(h, &later));
    ASSERT_EQ(std::memcmp(&later, &saved, sizeof later), 0) << "the raw line reads as the state found";

    ASSERT_TRUE(SetCommState(h, &saved));
    EXPECT_TRUE(ptytest::SameSettings(port.pty().Settings(), before))
        << ptytest::Show(port.pty().Settings()) << "\n" << ptytest::Show(before);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommState, ChangedStateMakesARawBinaryLine) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    dcb.BaudRate = 230400;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fAbortOnError = 1;
    ASSERT_TRUE(SetCommState(h, &dcb));

    const termios t = port.pty().Settings();
    EXPECT_EQ(cfgetospeed(&t), B230400);
    EXPECT_EQ(cfgetispeed(&t), B230400);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);

    // The flag only this layer keeps (the rest of the link's DCB reads back in the serial suite).
    DCB back{};
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.fAbortOnError, 1u);
    std::uint32_t flags = 0;
    std::memcpy(&flags, reinterpret_cast<const unsigned char*>(&back) + 8, sizeof flags);
    EXPECT_NE(flags & 0x4000u, 0u) << "fAbortOnError is bit 14 of the flag word";
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommState, SettingsTable) {
    struct Case {
        DWORD baud;
        BYTE size;
        BYTE parity;
        BYTE stop;
        bool rtscts;
        bool xonxoff;
        bool ok;
        speed_t speed;
        tcflag_t cflagBits;  // expected within PARODD|CMSPAR|CSTOPB|CRTSCTS
    };
    // A pseudo-terminal always keeps eight bits without parity, so byte size
    // and the parity-enable bit cannot be seen here; the rest can.
    const tcflag_t mask = PARODD | CMSPAR | CSTOPB | CRTSCTS;
    const Case cases[] = {
        {230400, 8, NOPARITY, ONESTOPBIT, false, false, true, B230400, 0},
        {9600, 7, EVENPARITY, ONESTOPBIT, false, false, true, B9600, 0},
        {115200, 8, ODDPARITY, TWOSTOPBITS, true, false, true, B115200, PARODD | CSTOPB | CRTSCTS},
        {1200, 5, MARKPARITY, ONE5STOPBITS, false, true, true, B1200, PARODD | CMSPAR | CSTOPB},
        {4000000, 6, SPACEPARITY, ONESTOPBIT, false, false, true, B4000000, CMSPAR},
        {50, 8, NOPARITY, ONESTOPBIT, false, true, true, B50, 0},
        {230401, 8, NOPARITY, ONESTOPBIT, false, false, false, 0, 0},
        {12345, 8, NOPARITY, ONESTOPBIT, false, false, false, 0, 0},
        {0, 8, NOPARITY, ONESTOPBIT, false, false, false, 0, 0},
        {9600, 9, NOPARITY, ONESTOPBIT, false, false, false, 0, 0},
        {9600, 4, NOPARITY, ONESTOPBIT, false, false, false, 0, 0},
        {9600, 8, 5, ONESTOPBIT, false, false, false, 0, 0},
        {9600, 8, NOPARITY, 3, false, false, false, 0, 0},
        {9600, 8, NOPARITY, ONE5STOPBITS, false, false, false, 0, 0},
        {9600, 5, NOPARITY, TWOSTOPBITS, false, false, false, 0, 0},
    };
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB base{};
    ASSERT_TRUE(GetCommState(h, &base));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.baud << " " << int(c.size) << " " << int(c.parity) << " " << int(c.stop));
        const termios before = port.pty().Settings();
        DCB dcb = base;
        dcb.BaudRate = c.baud;
        dcb.ByteSize = c.size;
        dcb.Parity = c.parity;
        dcb.StopBits = c.stop;
        dcb.fOutxCtsFlow = c.rtscts;
        dcb.fRtsControl = c.rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
        dcb.fOutX = c.xonxoff;
        dcb.fInX = c.xonxoff;
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
        ASSERT_EQ(SetCommState(h, &dcb) != FALSE, c.ok);
        const termios t = port.pty().Settings();
        if (!c.ok) {
            EXPECT_TRUE(ptytest::SameSettings(t, before)) << "a refused DCB changes nothing";
            continue;
        }
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & mask, c.cflagBits);
        EXPECT_EQ(t.c_iflag & IXON, c.xonxoff ? tcflag_t(IXON) : 0u);
        EXPECT_EQ(t.c_iflag & IXOFF, c.xonxoff ? tcflag_t(IXOFF) : 0u);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
        DCB back{};
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, c.baud);
        EXPECT_EQ(back.fOutxCtsFlow != 0, c.rtscts);
        EXPECT_EQ(back.fRtsControl, c.rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE);
        EXPECT_EQ(back.fOutX != 0, c.xonxoff);
        EXPECT_EQ(back.fInX != 0, c.xonxoff);
        if (c.size == 8) {
            EXPECT_EQ(back.StopBits, c.stop);
        }
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommState, CookedTerminalDescribesNoSoftwareFlowControl) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    termios t = port.pty().Settings();
    t.c_lflag |= ICANON;
    t.c_iflag |= IXON | IXOFF;
    ASSERT_EQ(tcsetattr(port.pty().Master(), TCSANOW, &t), 0);
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.fInX, 0u);
    dcb.BaudRate = 230400;
    ASSERT_TRUE(SetCommState(h, &dcb));
    EXPECT_EQ(port.pty().Settings().c_iflag & (IXON | IXOFF), 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommQueues, PurgeCommRefusesFlagsItDoesNotKnow) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(PurgeComm(h, 0x100));
    EXPECT_TRUE(CloseHandle(h));
}

// Counts what the serial functions ask of the system.
class CallCounter : public comm::ForwardingDriver {
public:
    bool InputQueue(int fd, DWORD& in) override { return ++inputQueue, ForwardingDriver::InputQueue(fd, in); }
    bool OutputQueue(int fd, DWORD& out) override { return ++outputQueue, ForwardingDriver::OutputQueue(fd, out); }
    comm::PollResult Poll(int fd, bool write, comm::Clock::time_point deadline) override {
        ++polls;
        return ForwardingDriver::Poll(fd, write, deadline);
    }
    comm::PollResult PollArrival(int fd, comm::Clock::time_point deadline) override {
        ++polls;
        return ForwardingDriver::PollArrival(fd, deadline);
    }
    long Read(int fd, void* b, std::size_t n) override { return ++reads, ForwardingDriver::Read(fd, b, n); }
    int Total() const { return inputQueue + outputQueue + polls + reads; }
    void Reset() { inputQueue = outputQueue = polls = reads = 0; }
    int inputQueue = 0, outputQueue = 0, polls = 0, reads = 0;
};

using serialtest::Numbered;
using serialtest::Queued;
using serialtest::ReadExactly;

// The preview's frame: for each line, check the queue, read a line. Lines
// that came together are taken from the device together: each count is one
// look at the device, and a line read from what was taken costs nothing, so
// a frame costs about one call a line, not two.
TEST(CommCost, AFrameOfQueuedLinesCostsAFewCallsAndKeepsEveryByte) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{50, 10, 50, 10, 50}));
    constexpr int kLines = 60;
    constexpr std::size_t kLine = 164;
    const std::string frame = Numbered(kLines * kLine);
    ASSERT_TRUE(port.pty().Send(frame));
    ASSERT_TRUE(ptytest::WaitInQueue(h, DWORD(frame.size())));

    CallCounter calls;
    comm::ScopedDriver scope(calls);
    std::string got;
    for (int line = 0; line < kLines; ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Queued(h), frame.size() - got.size());
        got += ReadExactly(h, kLine);
    }
    EXPECT_EQ(got, frame);
    EXPECT_LE(calls.Total(), kLines + 4) << "reads " << calls.reads << ", polls " << calls.polls;
    EXPECT_EQ(calls.polls, 0);
    EXPECT_EQ(Queued(h), 0u);
    EXPECT_TRUE(CloseHandle(h));
}

// An empty queue costs one read, and that read is where a hang-up shows; a
// written byte makes the output queue count again.
TEST(CommCost, AnEmptyQueueCostsOneCallThatAlsoSeesAHangUp) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{0, 0, 1000, 0, 1000}));
    CallCounter calls;
    comm::ScopedDriver scope(calls);
    DWORD errors = 0;
    COMSTAT st{};
    ASSERT_TRUE(ClearCommError(h, &errors, &st));  // learns that nothing waits to go out

    calls.Reset();
    ASSERT_TRUE(ClearCommError(h, &errors, &st));
    EXPECT_EQ(st.cbInQue, 0u);
    EXPECT_EQ(calls.Total(), 1);

    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, "\xED", 1, &put, nullptr));
    calls.Reset();
    ASSERT_TRUE(ClearCommError(h, &errors, &st));
    EXPECT_EQ(calls.outputQueue, 1) << "a write makes the output queue worth counting again";
    EXPECT_EQ(port.pty().Receive(1), "\xED");

    port.pty().CloseMaster();
    calls.Reset();
    EXPECT_FALSE(ClearCommError(h, &errors, &st)) << "the hang-up is seen at once";
    EXPECT_EQ(calls.Total(), 1);
    EXPECT_TRUE(CloseHandle(h));
}

// Sends a byte from the far end right after a read found nothing, and lets
// the call go on only once the byte is in.
class ByteAfterAnEmptyRead : public comm::ForwardingDriver {
public:
    explicit ByteAfterAnEmptyRead(ptytest::Pty& pty) : m_pty(pty) {}
    long Read(int fd, void* b, std::size_t n) override {
        const long got = ForwardingDriver::Read(fd, b, n);
        if (got == comm::kWouldBlock && !sent) {
            sent = m_pty.Send("b");
            arrived = ptytest::WaitFor([&] {
                DWORD in = 0;
                return ForwardingDriver::InputQueue(fd, in) && in > 0;
            });
        }
        return got;
    }
    bool sent = false;
    bool arrived = false;

private:
    ptytest::Pty& m_pty;
};

TEST(CommQueues, ABytePastTheEmptyCountIsNoHangUp) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0}));
    DWORD errors = 0;
    COMSTAT st{};
    {
        ByteAfterAnEmptyRead between(port.pty());
        comm::ScopedDriver scope(between);
        EXPECT_TRUE(ClearCommError(h, &errors, &st));
        ASSERT_TRUE(between.sent);
        ASSERT_TRUE(between.arrived);
        EXPECT_EQ(st.cbInQue, 0u);
    }
    EXPECT_EQ(Queued(h), 1u);
    EXPECT_EQ(ReadExactly(h, 1), "b");
    EXPECT_TRUE(CloseHandle(h));
}

// What the device itself holds, beside what the port has read ahead (the
// port's descriptor is the one its calls name).
class DeviceQueue : public comm::ForwardingDriver {
public:
    long Read(int fd, void* b, std::size_t n) override { return m_fd = fd, ForwardingDriver::Read(fd, b, n); }
    DWORD Holds() {
        DWORD in = 0;
        return m_fd >= 0 && ForwardingDriver::InputQueue(m_fd, in) ? in : 0;
    }

private:
    int m_fd = -1;
};

// Bytes taken from the device ahead of the caller are the front of the
// input queue: every call that sees the queue sees them, in order.
TEST(CommAhead, ACountAfterAPartialReadIsWhatIsLeftAndGrowsWhenAskedAgain) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0}));
    const std::string sent = Numbered(4000);

    // Few left: the count asks the device and includes what came meanwhile.
    DeviceQueue device;
    comm::ScopedDriver scope(device);
    ASSERT_TRUE(port.pty().Send(sent.substr(0, 300)));
    ASSERT_TRUE(ptytest::WaitInQueue(h, 300));
    EXPECT_EQ(ReadExactly(h, 164), sent.substr(0, 164));
    EXPECT_EQ(Queued(h), 136u);
    EXPECT_EQ(ReadExactly(h, 36), sent.substr(164, 36));
    ASSERT_TRUE(port.pty().Send(sent.substr(300, 200)));
    ASSERT_TRUE(ptytest::WaitFor([&] { return device.Holds() == 200u; }));
    EXPECT_EQ(Queued(h), 300u);

    // Plenty left: the first count after a read includes what came since,
    // however much is buffered.
    ASSERT_TRUE(port.pty().Send(sent.substr(500, 3000)));
    ASSERT_TRUE(ptytest::WaitInQueue(h, 3300));
    EXPECT_EQ(ReadExactly(h, 300), sent.substr(200, 300));
    ASSERT_TRUE(port.pty().Send(sent.substr(3500, 300)));
    ASSERT_TRUE(ptytest::WaitFor([&] { return device.Holds() == 300u; }));
    EXPECT_EQ(Queued(h), 3300u);

    // Every byte once, in order, whatever was buffered when.
    EXPECT_EQ(ReadExactly(h, 5000), sent.substr(500, 3300));
    EXPECT_EQ(Queued(h), 0u);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommAhead, MoreThanTheBufferHoldsIsCountedAndReadInOrder) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0}));
    // More than the terminal holds by itself: what it cannot take waits in
    // the sender until the port reads ahead.
    const std::string sent = Numbered(20000);
    auto sender = std::async(std::launch::async, [&] { return port.pty().Send(sent, std::chrono::seconds(3)); });
    EXPECT_TRUE(ptytest::WaitInQueue(h, DWORD(sent.size())));
    ASSERT_TRUE(sender.get());
    EXPECT_EQ(Queued(h), sent.size());
    EXPECT_EQ(ReadExactly(h, sent.size() + 10), sent);
    EXPECT_TRUE(CloseHandle(h));
}

// The far end hangs up while bytes it sent are buffered: they are handed
// out first, and the call after the last of them fails at once.
TEST(CommAhead, BufferedBytesOutliveAHangUpAndTheNextCallAfterThemFails) {
    struct Ending {
        const char* name;
        std::function<BOOL(HANDLE)> call;
    };
    const Ending endings[] = {
        {"ClearCommError", [](HANDLE h) { DWORD e; COMSTAT s; return ClearCommError(h, &e, &s); }},
        {"ReadFile", [](HANDLE h) { char c; DWORD n; return ReadFile(h, &c, 1, &n, nullptr); }},
        {"WaitCommInput", [](HANDLE h) { return WaitCommInput(h, 5000); }},
        {"WaitCommInput for a packet", [](HANDLE h) { return WaitCommInput(h, 5000, 164); }},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        PtyPort port;
        ASSERT_TRUE(port.Ok());
        HANDLE h = port.Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // No time-outs: only the device can end a wait.
        ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{}));
        const std::string sent = Numbered(300);
        ASSERT_TRUE(port.pty().Send(sent));
        ASSERT_TRUE(ptytest::WaitInQueue(h, 300));
        port.pty().CloseMaster();

        auto start = ptytest::Clock::now();
        EXPECT_EQ(Queued(h), 300u);
        EXPECT_TRUE(WaitCommInput(h, 5000));
        EXPECT_TRUE(WaitCommInput(h, 5000, 300));
        EXPECT_FALSE(WaitCommInput(h, 5000, 301)) << "the rest cannot come";
        EXPECT_EQ(ReadExactly(h, 100), sent.substr(0, 100));
        EXPECT_EQ(Queued(h), 200u);
        EXPECT_EQ(ReadExactly(h, 200), sent.substr(100));
        EXPECT_LT(ptytest::MillisSince(start), 500);

        start = ptytest::Clock::now();
        EXPECT_FALSE(e.call(h));
        for (const Ending& after : endings) EXPECT_FALSE(after.call(h)) << "gone once its bytes are: " << after.name;
        EXPECT_LT(ptytest::MillisSince(start), 500);
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Sends bytes from the far end once a call waits in the device.
class SendWhenWaiting : public comm::ForwardingDriver {
public:
    SendWhenWaiting(ptytest::Pty& pty, std::string bytes) : m_pty(pty), m_bytes(std::move(bytes)) {}
    comm::PollResult Poll(int fd, bool write, comm::Clock::time_point deadline) override {
        Waiting();
        return ForwardingDriver::Poll(fd, write, deadline);
    }
    comm::PollResult PollArrival(int fd, comm::Clock::time_point deadline) override {
        Waiting();
        return ForwardingDriver::PollArrival(fd, deadline);
    }
    bool Sent() { return m_sender.valid() && m_sender.get(); }

private:
    void Waiting() {
        if (m_sender.valid()) return;
        m_sender = std::async(std::launch::async, [this] { return m_pty.Send(m_bytes); });
    }
    ptytest::Pty& m_pty;
    std::string m_bytes;
    std::future<bool> m_sender;
};

TEST(CommAhead, AWaitIsAnsweredByBufferedBytesAndCountsThemWithNewOnes) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{}));
    const std::string sent = Numbered(164);
    ASSERT_TRUE(port.pty().Send(sent.substr(0, 100)));
    ASSERT_TRUE(ptytest::WaitInQueue(h, 100));  // in the buffer; the device holds none

    {
        CallCounter calls;
        comm::ScopedDriver scope(calls);
        const auto start = ptytest::Clock::now();
        EXPECT_TRUE(WaitCommInput(h, 2000));
        EXPECT_TRUE(WaitCommInput(h, 2000, 100));
        EXPECT_LT(ptytest::MillisSince(start), 100);
        EXPECT_EQ(calls.Total(), 0) << "the buffer answers alone";
    }
    const auto start = ptytest::Clock::now();
    EXPECT_FALSE(WaitCommInput(h, 100, 101));
    EXPECT_GE(ptytest::MillisSince(start), 100);
    {
        SendWhenWaiting later(port.pty(), sent.substr(100));
        comm::ScopedDriver scope(later);
        EXPECT_TRUE(WaitCommInput(h, 5000, 164)) << "100 buffered and 64 new make a packet";
        EXPECT_TRUE(later.Sent());
    }
    EXPECT_EQ(ReadExactly(h, 164), sent);
    EXPECT_TRUE(CloseHandle(h));
}

// A read that finds part of its bytes buffered keeps its time-outs: the
// rest is waited for as long as the limits allow, then it ends with what it
// has, and bytes that come meanwhile follow the buffered ones.
TEST(CommAhead, AReadStartedOnBufferedBytesKeepsItsTimeouts) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{50, 10, 50, 10, 50}));
    const std::string sent = Numbered(328);
    ASSERT_TRUE(port.pty().Send(sent.substr(0, 100)));
    ASSERT_TRUE(ptytest::WaitInQueue(h, 100));

    auto start = ptytest::Clock::now();
    EXPECT_EQ(ReadExactly(h, 164), sent.substr(0, 100));
    const long long took = ptytest::MillisSince(start);
    EXPECT_GE(took, 50) << "the interval after the last byte";
    EXPECT_LT(took, 50 + 150);

    ASSERT_TRUE(port.pty().Send(sent.substr(100, 100)));
    ASSERT_TRUE(ptytest::WaitInQueue(h, 100));
    {
        SendWhenWaiting later(port.pty(), sent.substr(200));
        comm::ScopedDriver scope(later);
        EXPECT_EQ(ReadExactly(h, 228), sent.substr(100));
        EXPECT_TRUE(later.Sent());
    }
    start = ptytest::Clock::now();
    EXPECT_EQ(ReadExactly(h, 10), "");
    EXPECT_GE(ptytest::MillisSince(start), 50 + 10 * 10) << "nothing left over: the whole total limit";
    EXPECT_TRUE(CloseHandle(h));
}

// Counts the waits for arrivals.
class ArrivalWatcher : public comm::ForwardingDriver {
public:
    comm::PollResult PollArrival(int fd, comm::Clock::time_point deadline) override {
        ++waits;
        return ForwardingDriver::PollArrival(fd, deadline);
    }
    std::atomic<int> waits{0};
};

TEST(CommQueues, WaitCommInputForAPacketWakesOnceABurstAndWhenItCannotBeWhole) {
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{}));
    ArrivalWatcher driver;
    comm::ScopedDriver scope(driver);
    // 164 bytes in three bursts 100 ms apart: the wait ends with the last.
    auto start = ptytest::Clock::now();
    auto sender = std::async(std::launch::async, [&] {
        for (int i = 0; i < 3; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (!port.pty().Send(std::string(i < 2 ? 60 : 44, 'p'))) return false;
        }
        return true;
    });
    EXPECT_TRUE(WaitCommInput(h, 5000, 164));
    const long long took = ptytest::MillisSince(start);
    const int waits = driver.waits.load();
    ASSERT_TRUE(sender.get());
    EXPECT_GE(took, 200);
    EXPECT_LT(took, 1000);
    EXPECT_EQ(Queued(h), 164u);
    EXPECT_LE(waits, 4) << "a wake-up a burst, never a spin";

    // 100 of a packet in, and the far end hangs up: the rest cannot come, and the wait says so at once.
    ASSERT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    ASSERT_TRUE(port.pty().Send(std::string(100, 'q')));
    ASSERT_TRUE(ptytest::WaitInQueue(h, 100));
    auto hangUp = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        port.pty().CloseMaster();
    });
    start = ptytest::Clock::now();
    EXPECT_FALSE(WaitCommInput(h, 5000, 164));
    EXPECT_LT(ptytest::MillisSince(start), 500);
    hangUp.get();
    EXPECT_TRUE(CloseHandle(h));
}

// Tells the test when a read has started waiting in poll.
class PollWatcher : public comm::ForwardingDriver {
public:
    comm::PollResult Poll(int fd, bool write, comm::Clock::time_point deadline) override {
        Polling();
        return ForwardingDriver::Poll(fd, write, deadline);
    }
    comm::PollResult PollArrival(int fd, comm::Clock::time_point deadline) override {
        Polling();
        return ForwardingDriver::PollArrival(fd, deadline);
    }
    bool WaitPolling() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5), [&] { return m_polling; });
    }

private:
    void Polling() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_polling = true;
        }
        m_cv.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_polling = false;
};

TEST(CommVanish, ClosingTheFarEndEndsAWaitAndFailsEverythingAfter) {
    struct Waiter {
        const char* name;
        std::function<BOOL(HANDLE)> call;
    };
    static const std::string big(1 << 20, 'w');
    const Waiter waiters[] = {
        {"ReadFile", [](HANDLE h) { char b[164]; DWORD n; return ReadFile(h, b, sizeof b, &n, nullptr); }},
        {"WaitCommInput", [](HANDLE h) { return WaitCommInput(h, 60000); }},
        {"WaitCommInput for a packet", [](HANDLE h) { return WaitCommInput(h, 60000, 164); }},
        // Nobody reads the far end: the buffer fills and the write waits.
        {"WriteFile", [](HANDLE h) { DWORD n; return WriteFile(h, big.data(), DWORD(big.size()), &n, nullptr); }},
    };
    for (const Waiter& w : waiters) {
        SCOPED_TRACE(w.name);
        PtyPort port;
        ASSERT_TRUE(port.Ok());
        HANDLE h = port.Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        // No time-outs at all: only the device can end these waits.
        ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{}));

        PollWatcher watcher;
        comm::ScopedDriver scope(watcher);
        auto waiting = std::async(std::launch::async, [&] {
            const BOOL ok = w.call(h);
            return std::make_pair(ok, ptytest::Clock::now());
        });
        ASSERT_TRUE(watcher.WaitPolling());
        const auto closed = ptytest::Clock::now();
        port.pty().CloseMaster();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        const auto [ok, ended] = waiting.get();
        EXPECT_FALSE(ok);
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended - closed).count(), 500);

        DWORD errors = 0;
        COMSTAT st{};
        DWORD n = 0;
        char c = 0;
        const auto start = ptytest::Clock::now();
        EXPECT_FALSE(ClearCommError(h, &errors, &st));
        EXPECT_FALSE(ReadFile(h, &c, 1, &n, nullptr));
        EXPECT_FALSE(WriteFile(h, &c, 1, &n, nullptr));
        EXPECT_FALSE(WaitCommInput(h, 1000));
        EXPECT_LT(ptytest::MillisSince(start), 500) << "nothing waits on a vanished device";
        EXPECT_TRUE(CloseHandle(h));
    }
}

TEST(CommVanish, FarEndGoneBeforeAnyCallIsSeenByEveryQuery) {
    struct Probe {
        const char* name;
        std::function<BOOL(HANDLE)> call;
    };
    const Probe probes[] = {
        {"ClearCommError", [](HANDLE h) { DWORD e; COMSTAT s; return ClearCommError(h, &e, &s); }},
        {"ReadFile", [](HANDLE h) { char c; DWORD n; return ReadFile(h, &c, 1, &n, nullptr); }},
        {"WriteFile", [](HANDLE h) { char c = 1; DWORD n; return WriteFile(h, &c, 1, &n, nullptr); }},
        {"WaitCommInput", [](HANDLE h) { return WaitCommInput(h, 1000); }},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        PtyPort port;
        ASSERT_TRUE(port.Ok());
        HANDLE h = port.Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{}));
        port.pty().CloseMaster();
        const auto start = ptytest::Clock::now();
        EXPECT_FALSE(p.call(h));
        EXPECT_LT(ptytest::MillisSince(start), 500);
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Error counters a pseudo-terminal does not keep, grown on request.
class CountingDriver : public comm::ForwardingDriver {
public:
    bool ErrorCounters(int, comm::LineCounters& c) override {
        c = counters;
        return true;
    }
    comm::LineCounters counters;
};

TEST(CommErrors, CounterGrowthBecomesErrorBits) {
    CountingDriver driver;
    comm::ScopedDriver scope(driver);
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ptytest::MakeBinary(h, COMMTIMEOUTS{MAXDWORD, 0, 0, 0, 0}));

    struct Case {
        unsigned long comm::LineCounters::*field;
        DWORD bit;
    };
    const Case cases[] = {
        {&comm::LineCounters::frame, CE_FRAME},   {&comm::LineCounters::overrun, CE_OVERRUN},
        {&comm::LineCounters::parity, CE_RXPARITY}, {&comm::LineCounters::brk, CE_BREAK},
        {&comm::LineCounters::bufOverrun, CE_RXOVER},
    };
    for (const Case& c : cases) {
        driver.counters.*c.field += 3;
        DWORD errors = 0;
        COMSTAT st{};
        ASSERT_TRUE(ClearCommError(h, &errors, &st));
        EXPECT_EQ(errors, c.bit);
        ASSERT_TRUE(ClearCommError(h, &errors, &st));
        EXPECT_EQ(errors, 0u) << "collected once";
    }
    EXPECT_TRUE(CloseHandle(h));
}

TEST(CommErrors, AbortOnErrorStopsIoUntilCollected) {
    for (bool abortOnError : {true, false}) {
        SCOPED_TRACE(abortOnError ? "fAbortOnError" : "no fAbortOnError");
        CountingDriver driver;
        comm::ScopedDriver scope(driver);
        PtyPort port;
        ASSERT_TRUE(port.Ok());
        HANDLE h = port.Open();
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DCB dcb{};
        ASSERT_TRUE(GetCommState(h, &dcb));
        dcb.BaudRate = 230400;
        dcb.fAbortOnError = abortOnError;
        ASSERT_TRUE(SetCommState(h, &dcb));
        COMMTIMEOUTS t{0, 0, 500, 0, 500};
        ASSERT_TRUE(SetCommTimeouts(h, &t));

        ASSERT_TRUE(port.pty().Send("abc"));
        ASSERT_TRUE(ptytest::WaitInQueue(h, 3));
        driver.counters.frame++;
        char c = 0;
        DWORD n = 0;
        EXPECT_EQ(ReadFile(h, &c, 1, &n, nullptr) != FALSE, !abortOnError);
        EXPECT_EQ(WriteFile(h, "q", 1, &n, nullptr) != FALSE, !abortOnError);
        EXPECT_EQ(ReadFile(h, &c, 1, &n, nullptr) != FALSE, !abortOnError) << "still latched";

        DWORD errors = 0;
        COMSTAT st{};
        ASSERT_TRUE(ClearCommError(h, &errors, &st));
        EXPECT_EQ(errors, CE_FRAME);
        EXPECT_TRUE(ReadFile(h, &c, 1, &n, nullptr));
        EXPECT_EQ(n, 1u);
        EXPECT_TRUE(CloseHandle(h));
    }
}

// Each step can be made to fail once the port is open, which no terminal does.
TEST(CommSeam, ChosenCallFailsThroughTheWrapper) {
    struct FailAll : comm::ForwardingDriver {
        bool SetupQueues(int, DWORD, DWORD) override { return false; }
        bool GetState(int, DCB&) override { return false; }
        bool SetState(int, const DCB&) override { return false; }
        bool SetTimeouts(int, const COMMTIMEOUTS&) override { return false; }
        bool Purge(int, bool, bool) override { return false; }
    };
    PtyPort port;
    ASSERT_TRUE(port.Ok());
    HANDLE h = port.Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb{};
    COMMTIMEOUTS t{};
    {
        FailAll fail;
        comm::ScopedDriver scope(fail);
        EXPECT_FALSE(SetupComm(h, 1, 1));
        EXPECT_FALSE(GetCommState(h, &dcb));
        EXPECT_FALSE(SetCommState(h, &dcb));
        EXPECT_FALSE(SetCommTimeouts(h, &t));
        EXPECT_FALSE(PurgeComm(h, PURGE_RXCLEAR));
    }
    EXPECT_TRUE(SetupComm(h, 1, 1));
    EXPECT_TRUE(GetCommState(h, &dcb));
    EXPECT_TRUE(SetCommState(h, &dcb));
    EXPECT_TRUE(SetCommTimeouts(h, &t));
    EXPECT_TRUE(PurgeComm(h, PURGE_RXCLEAR));
    EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
