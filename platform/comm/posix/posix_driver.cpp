// The serial driver on POSIX terminals: the one place that knows termios.
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/comm/posix/comm_devices.h"
#include "platform/comm/posix/comm_driver.h"
#include "platform/trace.h"

namespace comm {

namespace {

// The one place where an interrupted call is tried again.
template <typename Call>
auto RetryEintr(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) return result;
    }
}

// The reason goes to the developer's trace; the operator hears of it through
// the caller (errno is left as it was, for the caller to sort).
void Trace(const std::string& what, int err) {
    const int saved = errno;
    trace::Write("comm: " + what + ": " + std::strerror(err) + "\n");
    errno = saved;
}

// Closes a descriptor that is not to be handed out, keeping the reason for that in errno.
void Discard(int fd, int err) {
    ::close(fd);
    errno = err;
}

struct BaudEntry {
    DWORD rate;
    speed_t code;
};

constexpr BaudEntry kBauds[] = {
    {0, B0},           {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},       {1200, B1200},
    {1800, B1800},     {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},
    {38400, B38400},   {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {500000, B500000}, {576000, B576000}, {921600, B921600}, {1000000, B1000000},
    {1152000, B1152000}, {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000},
    {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedCode(DWORD rate, speed_t& code) {
    for (const BaudEntry& e : kBauds) {
        if (e.rate == rate) {
            code = e.code;
            return true;
        }
    }
    return false;
}

DWORD SpeedRate(speed_t code) {
    for (const BaudEntry& e : kBauds) {
        if (e.code == code) return e.rate;
    }
    return 0;
}

// Every field counts: a DCB that differs in anything, fAbortOnError included,
// is a request for the binary link, not for the settings that were found.
bool SameDescription(const DCB& a, const DCB& b) {
    return a.DCBlength == b.DCBlength && a.BaudRate == b.BaudRate && a.fBinary == b.fBinary &&
           a.fAbortOnError == b.fAbortOnError &&
           a.fParity == b.fParity && a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow &&
           a.fDtrControl == b.fDtrControl && a.fDsrSensitivity == b.fDsrSensitivity &&
           a.fTXContinueOnXoff == b.fTXContinueOnXoff && a.fOutX == b.fOutX && a.fInX == b.fInX &&
           a.fErrorChar == b.fErrorChar && a.fNull == b.fNull && a.fRtsControl == b.fRtsControl &&
           a.fDummy2 == b.fDummy2 && a.wReserved == b.wReserved && a.XonLim == b.XonLim &&
           a.XoffLim == b.XoffLim && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
           a.StopBits == b.StopBits && a.XonChar == b.XonChar && a.XoffChar == b.XoffChar &&
           a.ErrorChar == b.ErrorChar && a.EofChar == b.EofChar && a.EvtChar == b.EvtChar &&
           a.wReserved1 == b.wReserved1;
}

// fAbortOnError is no terminal setting; it is left as the caller gave it.
void Describe(const termios& t, DCB& dcb) {
    const DWORD abortOnError = dcb.fAbortOnError;
    dcb = DCB{};
    dcb.fAbortOnError = abortOnError;
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = SpeedRate(cfgetospeed(&t));
    dcb.fBinary = 1;
    dcb.fParity = (t.c_cflag & PARENB) && (t.c_iflag & INPCK) ? 1 : 0;
    const bool rtscts = (t.c_cflag & CRTSCTS) != 0;
    dcb.fOutxCtsFlow = rtscts ? 1 : 0;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fTXContinueOnXoff = 1;
    // A terminal still set up for a person (canonical input) has Ctrl-S/Ctrl-Q
    // on for that person, not as the line's flow control; carried over into
    // a binary link it would swallow every 0x11 and 0x13 of the data.
    const bool dataLine = !(t.c_lflag & ICANON);
    dcb.fOutX = dataLine && (t.c_iflag & IXON) ? 1 : 0;
    dcb.fInX = dataLine && (t.c_iflag & IXOFF) ? 1 : 0;
    dcb.fRtsControl = rtscts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    switch (t.c_cflag & CSIZE) {
        case CS5: dcb.ByteSize = 5; break;
        case CS6: dcb.ByteSize = 6; break;
        case CS7: dcb.ByteSize = 7; break;
        default: dcb.ByteSize = 8; break;
    }
    if (!(t.c_cflag & PARENB)) {
        dcb.Parity = NOPARITY;
    } else if (t.c_cflag & CMSPAR) {
        dcb.Parity = (t.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    } else {
        dcb.Parity = (t.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    }
    dcb.StopBits = (t.c_cflag & CSTOPB) ? (dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    dcb.XonChar = static_cast<char>(t.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(t.c_cc[VSTOP]);
    dcb.EofChar = static_cast<char>(t.c_cc[VEOF]);
}

// A changed DCB means a binary link: nothing of the terminal's line editing
// may touch the bytes.
bool Compose(const DCB& dcb, termios& t) {
    speed_t speed{};
    if (dcb.BaudRate == 0 || !SpeedCode(dcb.BaudRate, speed)) return false;

    tcflag_t size{};
    switch (dcb.ByteSize) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return false;
    }
    bool twoStop = false;
    switch (dcb.StopBits) {
        case ONESTOPBIT: break;
        case TWOSTOPBITS: twoStop = dcb.ByteSize != 5; if (!twoStop) return false; break;
        // The hardware sends 1.5 stop bits for CSTOPB with five data bits.
        case ONE5STOPBITS: twoStop = dcb.ByteSize == 5; if (!twoStop) return false; break;
        default: return false;
    }
    tcflag_t parity{};
    switch (dcb.Parity) {
        case NOPARITY: break;
        case ODDPARITY: parity = PARENB | PARODD; break;
        case EVENPARITY: parity = PARENB; break;
        case MARKPARITY: parity = PARENB | CMSPAR | PARODD; break;
        case SPACEPARITY: parity = PARENB | CMSPAR; break;
        default: return false;
    }

    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IUCLC | IMAXBEL | IUTF8);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ICANON |
                                        ISIG | IEXTEN | NOFLSH | TOSTOP);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= size | parity | CREAD | CLOCAL;
    if (twoStop) t.c_cflag |= CSTOPB;
    if (parity != 0 && dcb.fParity) t.c_iflag |= INPCK;
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE) t.c_cflag |= CRTSCTS;
    if (dcb.fOutX) t.c_iflag |= IXON;
    if (dcb.fInX) t.c_iflag |= IXOFF;
    t.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    t.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // Reads wait in poll, never in the terminal's own timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    return true;
}

// The kernel's own calls; RetryEintr is the caller's.
class SystemAttributes final : public TerminalAttributes {
public:
    int Get(int fd, termios& t) override { return tcgetattr(fd, &t); }
    int Set(int fd, const termios& t) override { return tcsetattr(fd, TCSANOW, &t); }
};

// The aliases and the multiplexer of the tty layer share one major number:
// /dev/tty (the caller's controlling terminal, whatever that is), /dev/console
// and /dev/ptmx (opening it makes a new pseudo-terminal). None is a port.
constexpr unsigned kTtyAliasMajor = 5;

// Whether the file behind probe (opened with O_PATH, so nothing of its driver
// has run) is a terminal device that may be opened as a port.
bool IsTerminalDevice(int probe, const struct stat& st) {
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) == kTtyAliasMajor) return false;
    // A pseudo-terminal has no sysfs entry. A device node on a devpts file
    // system is one the kernel made for a pseudo-terminal (devpts takes no
    // mknod), and a copy of that node elsewhere does not open; so the file
    // system, not the major number, is what tells.
    struct statfs fs {};
    if (fstatfs(probe, &fs) == 0 && fs.f_type == DEVPTS_SUPER_MAGIC) return true;
    // Anything else must be a device of the kernel's tty class with a device
    // behind it: a virtual console is of that class too, and no port.
    return SysfsTtyKind(st.st_rdev) == TtyKind::Hardware;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev &&
           (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

class Posix final : public Driver {
public:
    explicit Posix(TerminalAttributes& attributes) : m_attributes(attributes) {}

    int Open(const std::string& path) override {
        // Decide what the file is before opening it: an open has effects on
        // some devices (a watchdog starts, a tape rewinds, ptmx makes a new
        // terminal). O_PATH reaches the file without running its driver.
        const int probe = RetryEintr([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
        if (probe < 0) {
            Trace(path, errno);
            return -1;
        }
        struct stat checked {};
        if (fstat(probe, &checked) != 0 || !IsTerminalDevice(probe, checked)) {
            Trace(path, ENOTTY);
            Discard(probe, ENOTTY);
            return -1;
        }
        const int fd = OpenChecked(probe, path, checked);
        Discard(probe, errno);
        if (fd < 0) return -1;
        if (!isatty(fd)) {
            Trace(path, ENOTTY);
            Discard(fd, ENOTTY);
            return -1;
        }
        // Root passes another program's TIOCEXCL; the port is that
        // program's all the same. (Kernels without TIOCGEXCL say nothing.)
        int heldElsewhere = 0;
        if (ioctl(fd, TIOCGEXCL, &heldElsewhere) == 0 && heldElsewhere != 0) {
            Trace(path, EBUSY);
            Discard(fd, EBUSY);
            return -1;
        }
        // The lock is what keeps a second opener out even for root, whom
        // TIOCEXCL does not stop. Another holder of it is another user of the port.
        if (RetryEintr([&] { return flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
            const int err = errno == EWOULDBLOCK ? EBUSY : errno;
            Trace("flock", errno);
            Discard(fd, err);
            return -1;
        }
        if (ioctl(fd, TIOCEXCL) != 0) {
            Trace("TIOCEXCL", errno);
            Discard(fd, errno);
            return -1;
        }
        return fd;
    }

    void Close(int fd) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_snapshots.erase(fd);
            if (auto it = m_arrivals.find(fd); it != m_arrivals.end()) {
                ::close(it->second);
                m_arrivals.erase(it);
            }
        }
        // Open refuses a port someone else holds exclusively, so the
        // exclusivity cleared here is the one Open set.
        ioctl(fd, TIOCNXCL);
        ::close(fd);
    }

    // The kernel sizes a terminal's buffers itself; there is nothing to ask
    // for, so this only confirms that the handle still leads to a terminal.
    bool SetupQueues(int fd, DWORD, DWORD) override { return IsTerminal(fd); }

    bool GetState(int fd, DCB& dcb) override {
        termios t;
        std::memset(&t, 0, sizeof t);
        if (RetryEintr([&] { return m_attributes.Get(fd, t); }) != 0) {
            Trace("tcgetattr", errno);
            return false;
        }
        Describe(t, dcb);
        Remember(fd, dcb, t);
        return true;
    }

    bool SetState(int fd, const DCB& dcb) override {
        termios before;
        std::memset(&before, 0, sizeof before);
        if (RetryEintr([&] { return m_attributes.Get(fd, before); }) != 0) {
            Trace("tcgetattr", errno);
            return false;
        }
        termios t = before;
        if (!Recall(fd, dcb, t)) {
            if (!Compose(dcb, t)) {
                Trace("SetCommState", EINVAL);
                errno = EINVAL;
                return false;
            }
        }
        if (RetryEintr([&] { return m_attributes.Set(fd, t); }) != 0) {
            Trace("tcsetattr", errno);
            return false;
        }
        // tcsetattr succeeds when any part was taken, and a UART that cannot
        // make a rate quietly picks another: make sure the speed was taken.
        // (Byte size and parity are not checked: a pseudo-terminal always
        // reports eight bits without parity, whatever it is given.)
        termios now;
        std::memset(&now, 0, sizeof now);
        if (RetryEintr([&] { return m_attributes.Get(fd, now); }) != 0 || cfgetospeed(&now) != cfgetospeed(&t) ||
            cfgetispeed(&now) != cfgetispeed(&t)) {
            TraceSpeedRefused(fd, dcb.BaudRate);
            // A refused state leaves the line as it was.
            RetryEintr([&] { return m_attributes.Set(fd, before); });
            errno = EINVAL;
            return false;
        }
        return true;
    }

    void TopSpeed(int fd, std::string& name, DWORD& rate) override {
        name.clear();
        rate = 0;
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return;
        name = SysfsTtyName(st.st_rdev);
        rate = SysfsUartTopSpeed(st.st_rdev);
    }

    bool SetTimeouts(int fd, const COMMTIMEOUTS&) override { return IsTerminal(fd); }

    bool Purge(int fd, bool rx, bool tx) override {
        if (!rx && !tx) return IsTerminal(fd);
        const int which = rx && tx ? TCIOFLUSH : (rx ? TCIFLUSH : TCOFLUSH);
        if (RetryEintr([&] { return tcflush(fd, which); }) != 0) {
            Trace("tcflush", errno);
            return false;
        }
        return true;
    }

    bool InputQueue(int fd, DWORD& inQueue) override { return Count(fd, TIOCINQ, "TIOCINQ", inQueue); }
    bool OutputQueue(int fd, DWORD& outQueue) override { return Count(fd, TIOCOUTQ, "TIOCOUTQ", outQueue); }

    bool ErrorCounters(int fd, LineCounters& counters) override {
        serial_icounter_struct ic;
        std::memset(&ic, 0, sizeof ic);
        if (ioctl(fd, TIOCGICOUNT, &ic) != 0) return false;
        counters.frame = static_cast<unsigned long>(ic.frame);
        counters.overrun = static_cast<unsigned long>(ic.overrun);
        counters.parity = static_cast<unsigned long>(ic.parity);
        counters.brk = static_cast<unsigned long>(ic.brk);
        counters.bufOverrun = static_cast<unsigned long>(ic.buf_overrun);
        return true;
    }

    PollResult Poll(int fd, bool write, Clock::time_point deadline) override {
        pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
        const int n = RetryEintr([&] { return ::poll(&p, 1, MillisecondsUntil(deadline)); });
        if (n < 0) {
            Trace("poll", errno);
            return PollResult::Gone;
        }
        if (n == 0) return PollResult::Timeout;
        // Bytes still waiting are handed out before a hang-up is believed;
        // the read after them tells the rest.
        if (p.revents & p.events) return PollResult::Ready;
        return PollResult::Gone;
    }

    PollResult PollArrival(int fd, Clock::time_point deadline) override {
        // A line that has hung up brings no more arrivals to wait for.
        pollfd p{fd, POLLIN, 0};
        if (RetryEintr([&] { return ::poll(&p, 1, 0); }) < 0) {
            Trace("poll", errno);
            return PollResult::Gone;
        }
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return PollResult::Gone;

        const int arrivals = Arrivals(fd);
        if (arrivals < 0) {
            // Nothing to wait on: let the caller look again a little later.
            std::this_thread::sleep_until(std::min(deadline, Clock::now() + std::chrono::milliseconds(1)));
            return Clock::now() >= deadline ? PollResult::Timeout : PollResult::Ready;
        }
        epoll_event event{};
        const int n = RetryEintr([&] { return epoll_wait(arrivals, &event, 1, MillisecondsUntil(deadline)); });
        if (n < 0) {
            Trace("epoll_wait", errno);
            return PollResult::Gone;
        }
        if (n == 0) return PollResult::Timeout;
        return (event.events & (EPOLLHUP | EPOLLERR)) ? PollResult::Gone : PollResult::Ready;
    }

    long Read(int fd, void* buffer, std::size_t size) override {
        const ssize_t n = RetryEintr([&] { return ::read(fd, buffer, size); });
        return Result(n, "read");
    }

    long Write(int fd, const void* buffer, std::size_t size) override {
        const ssize_t n = RetryEintr([&] { return ::write(fd, buffer, size); });
        return Result(n, "write");
    }

private:
    struct Snapshot {
        DCB dcb;
        termios settings;
    };
    // Enough for the settings found at open and the ones in use since; a
    // caller handing back anything older gets the binary link instead.
    static constexpr std::size_t kSnapshotsPerPort = 8;

    // A built-in UART says in sysfs how fast it can go: the trace names that.
    void TraceSpeedRefused(int fd, DWORD asked) {
        std::string name;
        DWORD top = 0;
        TopSpeed(fd, name, top);
        if (name.empty() || top == 0 || top >= asked) {
            Trace("SetCommState: speed not taken", EINVAL);
            return;
        }
        trace::Write("comm: SetCommState: " + name + " runs at most " + std::to_string(top) + " baud; " +
                     std::to_string(asked) + " asked for\n");
    }

    static bool IsTerminal(int fd) {
        if (isatty(fd)) return true;
        Trace("isatty", errno);
        return false;
    }

    static bool Count(int fd, unsigned long request, const char* what, DWORD& count) {
        int n = 0;
        if (ioctl(fd, request, &n) != 0) {
            Trace(what, errno);
            return false;
        }
        count = static_cast<DWORD>(std::max(n, 0));
        return true;
    }

    static int MillisecondsUntil(Clock::time_point deadline) {
        if (deadline == kNoDeadline) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return 0;
        return static_cast<int>(std::min<long long>(left, 1000LL * 60 * 60 * 24));
    }

    static long Result(ssize_t n, const char* what) {
        if (n >= 0) return static_cast<long>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK) return kWouldBlock;
        Trace(what, errno);
        return kIoError;
    }

    void Remember(int fd, const DCB& dcb, const termios& t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto& list = m_snapshots[fd];
        // The first description is the port as it was found: it always
        // stays, even when a later state reads the same (the DCB has no word
        // for much of a terminal's set-up), so that handing the saved DCB
        // back gives the port as it was found.
        if (!list.empty() && SameDescription(list.front().dcb, dcb)) return;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Snapshot& s) { return SameDescription(s.dcb, dcb); }),
                   list.end());
        if (list.size() == kSnapshotsPerPort) list.erase(list.begin() + 1);
        list.push_back(Snapshot{dcb, t});
    }

    // An edge-triggered watch on fd, made on first use: it wakes for every
    // arrival, however many bytes are already waiting. -1 when none can be made.
    int Arrivals(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (auto it = m_arrivals.find(fd); it != m_arrivals.end()) return it->second;
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        if (ep < 0) {
            Trace("epoll_create1", errno);
            return -1;
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLET;
        event.data.fd = fd;
        if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &event) != 0) {
            Trace("epoll_ctl", errno);
            ::close(ep);
            return -1;
        }
        m_arrivals.emplace(fd, ep);
        return ep;
    }

    bool Recall(int fd, const DCB& dcb, termios& t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_snapshots.find(fd);
        if (it == m_snapshots.end()) return false;
        for (const Snapshot& s : it->second) {
            if (SameDescription(s.dcb, dcb)) {
                t = s.settings;
                return true;
            }
        }
        return false;
    }

    // Opening a device once its file is checked, without a second look-up
    // that a changed link could send elsewhere.
    static int OpenChecked(int probe, const std::string& path, const struct stat& checked) {
        constexpr int kFlags = O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
        // Non-blocking so that a modem line without carrier cannot hold the
        // open; every later wait is a poll with a deadline.
        const std::string self = "/proc/self/fd/" + std::to_string(probe);
        int fd = RetryEintr([&] { return ::open(self.c_str(), kFlags); });
        // Without /proc the path is opened again, and what it led to this
        // time must be the file that was checked.
        if (fd < 0 && errno == ENOENT) fd = RetryEintr([&] { return ::open(path.c_str(), kFlags); });
        if (fd < 0) {
            Trace(path, errno);
            return -1;
        }
        struct stat opened {};
        if (fstat(fd, &opened) != 0 || !SameFile(opened, checked)) {
            Trace(path, ESTALE);
            Discard(fd, ESTALE);
            return -1;
        }
        return fd;
    }

    TerminalAttributes& m_attributes;
    std::mutex m_mutex;
    std::map<int, std::vector<Snapshot>> m_snapshots;
    std::map<int, int> m_arrivals;  // terminal -> its edge-triggered watch
};

}  // namespace

Driver& PosixDriver() {
    static SystemAttributes attributes;
    static Posix driver(attributes);
    return driver;
}

bool IsPortDevice(const std::string& path) {
    const int probe = RetryEintr([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); });
    if (probe < 0) return false;
    struct stat st {};
    const bool port = fstat(probe, &st) == 0 && IsTerminalDevice(probe, st);
    ::close(probe);
    return port;
}

std::unique_ptr<Driver> MakePosixDriver(TerminalAttributes& attributes) {
    return std::make_unique<Posix>(attributes);
}

}  // namespace comm
