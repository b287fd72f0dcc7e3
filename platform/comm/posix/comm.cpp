// The Win32 serial functions: handles, time-outs and error latching over the driver.
#include "platform/comm/comm.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/comm/posix/comm_devices.h"
#include "platform/comm/posix/comm_driver.h"

namespace comm {

namespace {

std::atomic<Driver*> g_driver{nullptr};

Driver& Current() {
    Driver* d = g_driver.load();
    return d != nullptr ? *d : PosixDriver();
}

// Room for several times what the kernel hands over in one read of a
// terminal (a few KiB), so a read ahead is seldom cut short by the buffer.
constexpr std::size_t kAheadBytes = 16384;

struct Port {
    int fd = -1;
    std::string device;  // as its user knows it, for the reasons of a failure
    COMMTIMEOUTS timeouts{};
    bool abortOnError = false;
    DWORD pendingErrors = 0;  // CE_* bits not yet collected by ClearCommError
    bool haveCounters = false;
    LineCounters counters{};
    bool gone = false;  // the device went away; only CloseHandle is left
    // Nothing written since the output queue was last seen empty. The port is
    // held exclusively, so only this handle's writes can fill it again, and
    // the question need not be asked until one does.
    bool outputDrained = false;

    // Bytes read from the device ahead of the caller. One read takes all the
    // device holds (up to the room here), so a run of small reads costs one
    // system call instead of one each (a count still looks at the device
    // every time). To the caller these bytes are simply the front of the
    // input queue.
    std::array<unsigned char, kAheadBytes> ahead;
    std::size_t aheadBegin = 0;
    std::size_t aheadEnd = 0;

    std::size_t Buffered() const { return aheadEnd - aheadBegin; }
    bool NoRoom() const { return aheadEnd == ahead.size(); }
    void Discard() { aheadBegin = aheadEnd = 0; }

    ~Port() {
        if (fd >= 0) Current().Close(fd);
    }
};

// Handles are numbers in this table, never addresses: a null, stale or
// made-up handle simply is not found. Numbers are not reused, so a stale
// handle cannot reach a port opened later.
class HandleTable {
public:
    HANDLE Add(std::shared_ptr<Port> port) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::uintptr_t id = m_next++;
        m_ports.emplace(id, std::move(port));
        return reinterpret_cast<HANDLE>(id);
    }

    std::shared_ptr<Port> Find(HANDLE h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ports.find(reinterpret_cast<std::uintptr_t>(h));
        return it == m_ports.end() ? nullptr : it->second;
    }

    std::shared_ptr<Port> Remove(HANDLE h) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_ports.find(reinterpret_cast<std::uintptr_t>(h));
        if (it == m_ports.end()) return nullptr;
        std::shared_ptr<Port> port = std::move(it->second);
        m_ports.erase(it);
        return port;
    }

private:
    std::mutex m_mutex;
    // Starts well clear of 0 (null) and far from ~0 (INVALID_HANDLE_VALUE).
    std::uintptr_t m_next = 0x10000;
    std::map<std::uintptr_t, std::shared_ptr<Port>> m_ports;
};

HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// A port that is usable for I/O, or null.
std::shared_ptr<Port> Live(HANDLE h) {
    std::shared_ptr<Port> port = Handles().Find(h);
    if (port == nullptr || port->gone) return nullptr;
    return port;
}

void MarkGone(Port& port) { port.gone = true; }

// What the device said when asked for more input.
enum class Heard {
    Bytes,    // some came
    Nothing,  // none there yet (or no room to take them)
    Gone,     // end of file or an error: hung up, unplugged
};

// One read of everything the device holds, up to the room in the buffer.
// The bytes move to the front only when the room behind them runs short, so
// a count between two small reads moves none.
Heard ReadAhead(Port& port) {
    if (port.aheadBegin > 0 && port.ahead.size() - port.aheadEnd < port.ahead.size() / 2) {
        std::memmove(port.ahead.data(), port.ahead.data() + port.aheadBegin, port.Buffered());
        port.aheadEnd = port.Buffered();
        port.aheadBegin = 0;
    }
    if (port.NoRoom()) return Heard::Nothing;
    const long n = Current().Read(port.fd, port.ahead.data() + port.aheadEnd, port.ahead.size() - port.aheadEnd);
    if (n > 0) {
        port.aheadEnd += static_cast<std::size_t>(n);
        return Heard::Bytes;
    }
    return n == kWouldBlock ? Heard::Nothing : Heard::Gone;
}

// The one place that tells a hang-up from a quiet line. The device is gone
// when a read says so (end of file, an error) or a poll does, and when it
// answered a poll as readable (readable == true) and then had nothing to
// give. Bytes already read ahead are handed out before a hang-up is
// believed: while any wait, the port stays, and the look after the last of
// them tells. Marks the port when it is gone.
bool GoneWhenEmpty(Port& port, bool readable, Heard heard) {
    if (heard == Heard::Bytes) return false;
    if (heard == Heard::Nothing && !readable) return false;
    if (port.Buffered() > 0) return false;
    MarkGone(port);
    return true;
}

// Hands over buffered bytes, reading ahead first when there are none. A
// byte count, or kWouldBlock when the device has none yet, or kIoError when
// it is gone.
long TakeInput(Port& port, unsigned char* to, std::size_t size) {
    if (port.Buffered() == 0) {
        const Heard heard = ReadAhead(port);
        if (heard == Heard::Nothing) return kWouldBlock;
        if (heard == Heard::Gone) return kIoError;
    }
    const std::size_t n = std::min(size, port.Buffered());
    std::memcpy(to, port.ahead.data() + port.aheadBegin, n);
    port.aheadBegin += n;
    if (port.Buffered() == 0) port.Discard();
    return static_cast<long>(n);
}

// The input queue as it is now: bytes read ahead and those the device
// holds, nothing kept from an earlier look. One read takes what the device
// holds (and is where a hang-up shows), and only what did not fit is counted
// where it is. False when the device is gone.
bool CountInput(Port& port, DWORD& in) {
    if (GoneWhenEmpty(port, false, ReadAhead(port))) return false;
    in = static_cast<DWORD>(port.Buffered());
    // Should the count fail, the device is going: the read after the
    // buffered bytes will say so.
    DWORD rest = 0;
    if (port.NoRoom() && Current().InputQueue(port.fd, rest)) in += rest;
    return true;
}

// Growth of the driver's error counters since the last look becomes CE_* bits.
void CollectErrors(Port& port) {
    if (!port.haveCounters) return;
    LineCounters now;
    if (!Current().ErrorCounters(port.fd, now)) return;
    const LineCounters& was = port.counters;
    if (now.frame != was.frame) port.pendingErrors |= CE_FRAME;
    if (now.overrun != was.overrun) port.pendingErrors |= CE_OVERRUN;
    if (now.parity != was.parity) port.pendingErrors |= CE_RXPARITY;
    if (now.brk != was.brk) port.pendingErrors |= CE_BREAK;
    if (now.bufOverrun != was.bufOverrun) port.pendingErrors |= CE_RXOVER;
    port.counters = now;
}

// With fAbortOnError, an error stops all I/O until ClearCommError collects it.
// Without it the counters wait for ClearCommError: growth is growth whenever
// it is seen, and a read need not ask.
bool Aborted(Port& port) {
    if (!port.abortOnError) return false;
    CollectErrors(port);
    return port.pendingErrors != 0;
}

Clock::time_point After(Clock::time_point from, std::uint64_t ms) {
    // Anything beyond a day is as good as forever for a serial read, and keeps
    // the arithmetic clear of overflow.
    constexpr std::uint64_t kLongest = 24ull * 60 * 60 * 1000;
    if (ms > kLongest) return kNoDeadline;
    return from + std::chrono::milliseconds(ms);
}

// How one transfer is to end, worked out from the time-outs as Win32 defines them.
struct Plan {
    bool returnAtOnce = false;     // hand over what is there, wait for nothing
    bool returnOnAnyByte = false;  // wait (bounded) for the first byte, then return
    Clock::time_point totalDeadline = kNoDeadline;
    bool useInterval = false;
    std::uint64_t intervalMs = 0;
};

// A total time-out of multiplier per byte plus constant; none when both are 0.
Clock::time_point TotalDeadline(Clock::time_point start, std::uint64_t multiplier, std::uint64_t constant,
                                DWORD bytes) {
    if (multiplier == 0 && constant == 0) return kNoDeadline;
    return After(start, multiplier * bytes + constant);
}

Plan PlanRead(const COMMTIMEOUTS& t, DWORD toRead, Clock::time_point start) {
    Plan plan;
    if (t.ReadIntervalTimeout == MAXDWORD) {
        if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
            plan.returnAtOnce = true;
        } else if (t.ReadTotalTimeoutConstant != MAXDWORD) {
            // A MAXDWORD multiplier counts the total as for a single byte.
            const std::uint64_t per = t.ReadTotalTimeoutMultiplier == MAXDWORD ? 0 : t.ReadTotalTimeoutMultiplier;
            plan.returnOnAnyByte = true;
            plan.totalDeadline = After(start, per * toRead + t.ReadTotalTimeoutConstant);
        }
        return plan;
    }
    plan.totalDeadline = TotalDeadline(start, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant, toRead);
    plan.useInterval = t.ReadIntervalTimeout != 0;
    plan.intervalMs = t.ReadIntervalTimeout;
    return plan;
}

Plan PlanWrite(const COMMTIMEOUTS& t, DWORD toWrite, Clock::time_point start) {
    Plan plan;
    plan.totalDeadline = TotalDeadline(start, t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant, toWrite);
    return plan;
}

enum class Moved { Ended, Gone, Aborted };

// Moves bytes one way until all are through, the plan ends it or the device
// goes away. The descriptor never blocks, so the transfer is tried first and
// a wait comes only when it would block: bytes already there cost one call,
// and bytes read ahead none.
Moved Transfer(Port& port, bool write, unsigned char* bytes, DWORD size, const Plan& plan, DWORD& done) {
    Driver& driver = Current();
    Clock::time_point intervalDeadline = kNoDeadline;
    while (done < size) {
        if (plan.returnOnAnyByte && done > 0) break;
        const long n = write ? driver.Write(port.fd, bytes + done, size - done)
                             : TakeInput(port, bytes + done, size - done);
        if (n == kWouldBlock) {
            if (plan.returnAtOnce) break;
            const PollResult ready = driver.Poll(port.fd, write, std::min(plan.totalDeadline, intervalDeadline));
            if (ready == PollResult::Timeout) break;
            if (ready == PollResult::Gone) {
                GoneWhenEmpty(port, false, Heard::Gone);
                return Moved::Gone;
            }
            continue;
        }
        if (n <= 0) {
            GoneWhenEmpty(port, false, Heard::Gone);
            return Moved::Gone;
        }
        done += static_cast<DWORD>(n);
        if (write) port.outputDrained = false;
        if (plan.useInterval) intervalDeadline = After(Clock::now(), plan.intervalMs);
        if (Aborted(port)) return Moved::Aborted;
    }
    return Moved::Ended;
}

// Why this thread's latest open or settings change failed.
thread_local CommFailure t_failure;

CommFailure::Kind OpenFailureKind(int err) {
    switch (err) {
    case EACCES:
    case EPERM: return CommFailure::Kind::NotAllowed;
    case EBUSY:
    case EWOULDBLOCK: return CommFailure::Kind::InUse;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO: return CommFailure::Kind::NoDevice;  // a ttyS slot with no UART behind it fails its open with EIO
    case ENOTTY: return CommFailure::Kind::NotAPort;
    default: return CommFailure::Kind::Other;
    }
}

void Fail(CommFailure::Kind kind, std::string device, int err) {
    t_failure = CommFailure{};
    t_failure.kind = kind;
    t_failure.device = std::move(device);
    if (err != 0) t_failure.system = std::strerror(err);
}

// A COM link is known by where it leads (/dev/ttyUSB0, a by-id name); the
// fallback /dev/ttyS(n-1) by itself.
std::string ShownDevice(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : path;
}

}  // namespace

int PortDescriptor(HANDLE port) {
    const std::shared_ptr<Port> held = Handles().Find(port);
    return held != nullptr ? held->fd : -1;
}

Driver* InstallDriver(Driver* driver) {
    Driver* previous = g_driver.exchange(driver);
    return previous != nullptr ? previous : &PosixDriver();
}

}  // namespace comm

using namespace comm;

HANDLE CreateFileW(const wchar_t* lpFileName, DWORD, DWORD, SECURITY_ATTRIBUTES*, DWORD dwCreationDisposition,
                   DWORD, HANDLE) {
    t_failure = CommFailure{};
    if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) {
        Fail(CommFailure::Kind::Other, {}, EINVAL);
        return INVALID_HANDLE_VALUE;
    }
    const std::optional<unsigned> n = ParseComName(lpFileName);
    if (!n) {
        Fail(CommFailure::Kind::NoDevice, {}, ENOENT);
        return INVALID_HANDLE_VALUE;
    }

    const std::string path = ComDevicePath(*n);
    errno = 0;
    const int fd = Current().Open(path);
    if (fd < 0) {
        const int err = errno;
        Fail(OpenFailureKind(err), ShownDevice(path), err);
        return INVALID_HANDLE_VALUE;
    }

    auto port = std::make_shared<Port>();
    port->fd = fd;
    port->device = ShownDevice(path);
    port->haveCounters = Current().ErrorCounters(fd, port->counters);
    return Handles().Add(std::move(port));
}

BOOL CloseHandle(HANDLE hObject) {
    // The port closes when the last call still using it returns.
    return Handles().Remove(hObject) != nullptr ? TRUE : FALSE;
}

BOOL SetupComm(HANDLE hFile, DWORD dwInQueue, DWORD dwOutQueue) {
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr) return FALSE;
    return Current().SetupQueues(port->fd, dwInQueue, dwOutQueue) ? TRUE : FALSE;
}

BOOL GetCommState(HANDLE hFile, DCB* lpDCB) {
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr || lpDCB == nullptr) return FALSE;
    DCB dcb{};
    dcb.fAbortOnError = port->abortOnError ? 1 : 0;
    if (!Current().GetState(port->fd, dcb)) return FALSE;
    *lpDCB = dcb;
    return TRUE;
}

BOOL SetCommState(HANDLE hFile, DCB* lpDCB) {
    t_failure = CommFailure{};
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr || lpDCB == nullptr) {
        Fail(CommFailure::Kind::Other, {}, port == nullptr ? EBADF : EINVAL);
        return FALSE;
    }
    errno = 0;
    if (!Current().SetState(port->fd, *lpDCB)) {
        const int err = errno;
        Fail(err == EINVAL ? CommFailure::Kind::Speed : CommFailure::Kind::Other, port->device, err);
        if (err == EINVAL) Current().TopSpeed(port->fd, t_failure.portName, t_failure.topSpeed);
        return FALSE;
    }
    port->abortOnError = lpDCB->fAbortOnError != 0;
    return TRUE;
}

BOOL GetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts) {
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr || lpCommTimeouts == nullptr) return FALSE;
    *lpCommTimeouts = port->timeouts;
    return TRUE;
}

BOOL SetCommTimeouts(HANDLE hFile, COMMTIMEOUTS* lpCommTimeouts) {
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr || lpCommTimeouts == nullptr) return FALSE;
    if (!Current().SetTimeouts(port->fd, *lpCommTimeouts)) return FALSE;
    port->timeouts = *lpCommTimeouts;
    return TRUE;
}

BOOL PurgeComm(HANDLE hFile, DWORD dwFlags) {
    std::shared_ptr<Port> port = Live(hFile);
    constexpr DWORD kKnown = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
    if (port == nullptr || (dwFlags & ~kKnown) != 0) return FALSE;
    // There is never an operation in flight to abort: all I/O is synchronous.
    const bool rx = (dwFlags & PURGE_RXCLEAR) != 0;
    if (rx) port->Discard();
    return Current().Purge(port->fd, rx, (dwFlags & PURGE_TXCLEAR) != 0) ? TRUE : FALSE;
}

BOOL ClearCommError(HANDLE hFile, DWORD* lpErrors, COMSTAT* lpStat) {
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr) return FALSE;
    Driver& driver = Current();
    DWORD in = 0;
    if (!CountInput(*port, in)) return FALSE;
    DWORD out = 0;
    if (!port->outputDrained) {
        if (!driver.OutputQueue(port->fd, out)) {
            MarkGone(*port);
            return FALSE;
        }
        port->outputDrained = out == 0;
    }
    CollectErrors(*port);
    if (lpErrors != nullptr) *lpErrors = port->pendingErrors;
    port->pendingErrors = 0;
    if (lpStat != nullptr) {
        *lpStat = COMSTAT{};
        lpStat->cbInQue = in;
        lpStat->cbOutQue = out;
    }
    return TRUE;
}

BOOL ReadFile(HANDLE hFile, void* lpBuffer, DWORD nNumberOfBytesToRead, DWORD* lpNumberOfBytesRead,
              void* lpOverlapped) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr || lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0))
        return FALSE;
    if (Aborted(*port)) return FALSE;
    const Plan plan = PlanRead(port->timeouts, nNumberOfBytesToRead, Clock::now());
    DWORD got = 0;
    const Moved moved =
        Transfer(*port, false, static_cast<unsigned char*>(lpBuffer), nNumberOfBytesToRead, plan, got);
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = got;
    return moved == Moved::Ended ? TRUE : FALSE;
}

BOOL WriteFile(HANDLE hFile, const void* lpBuffer, DWORD nNumberOfBytesToWrite, DWORD* lpNumberOfBytesWritten,
               void* lpOverlapped) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr || lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0))
        return FALSE;
    if (Aborted(*port)) return FALSE;
    const Plan plan = PlanWrite(port->timeouts, nNumberOfBytesToWrite, Clock::now());
    DWORD put = 0;
    // Transfer only reads from the bytes when it writes.
    auto* bytes = const_cast<unsigned char*>(static_cast<const unsigned char*>(lpBuffer));
    const Moved moved = Transfer(*port, true, bytes, nNumberOfBytesToWrite, plan, put);
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = put;
    return moved == Moved::Ended ? TRUE : FALSE;
}

// poll() and the sleeps keep to the millisecond here by themselves.
FineWaits::FineWaits() = default;
FineWaits::~FineWaits() = default;
void FineWaits::Pause(std::chrono::nanoseconds span) const { std::this_thread::sleep_for(span); }

BOOL WaitCommInput(HANDLE hFile, DWORD timeoutMs, DWORD count) {
    std::shared_ptr<Port> port = Live(hFile);
    if (port == nullptr) return FALSE;
    count = std::max<DWORD>(count, 1);
    if (port->Buffered() >= count) return TRUE;
    Driver& driver = Current();
    const Clock::time_point deadline = After(Clock::now(), timeoutMs);
    if (count == 1) {
        // Nothing is buffered: the device's own readiness is the answer.
        const PollResult ready = driver.Poll(port->fd, false, deadline);
        if (ready == PollResult::Timeout) return FALSE;
        const Heard heard = ready == PollResult::Ready ? ReadAhead(*port) : Heard::Gone;
        return GoneWhenEmpty(*port, true, heard) ? FALSE : TRUE;
    }
    // Bytes already waiting keep the port readable: wake on each arrival
    // instead, until there are enough.
    for (;;) {
        DWORD in = 0;
        if (!CountInput(*port, in)) return FALSE;
        if (in >= count) return TRUE;
        const PollResult arrived = driver.PollArrival(port->fd, deadline);
        if (arrived == PollResult::Timeout) return FALSE;
        if (arrived == PollResult::Gone) {
            // The last bytes may have come with the hang-up: they count,
            // and any still buffered can be read before the port is gone.
            ReadAhead(*port);
            if (port->Buffered() >= count) return TRUE;
            GoneWhenEmpty(*port, false, Heard::Gone);
            return FALSE;
        }
    }
}

CommFailure GetCommFailure() { return t_failure; }
