// The seam between the serial functions and the operating system.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/comm/comm.h"

struct termios;

namespace comm {

using Clock = std::chrono::steady_clock;
// A wait that ends only when the device answers (or goes away).
inline constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

enum class PollResult {
    Ready,    // the asked-for direction is ready
    Timeout,  // the deadline passed first
    Gone,     // hung up, error, or the descriptor is no longer valid
};

// What the driver's error counters say; only growth matters.
struct LineCounters {
    unsigned long frame = 0;
    unsigned long overrun = 0;
    unsigned long parity = 0;
    unsigned long brk = 0;
    unsigned long bufOverrun = 0;
};

// Read/Write results besides a byte count.
inline constexpr long kWouldBlock = -2;
inline constexpr long kIoError = -1;

// Everything the serial functions ask of the system goes through here, so a
// test can put a wrapper in place and make one chosen step fail. Descriptors
// are plain ints; the Win32 layer never looks inside them.
class Driver {
public:
    virtual ~Driver() = default;

    // Opens a terminal device exclusively; -1 when it is not possible, with
    // errno saying why: EACCES (not allowed), EBUSY (held elsewhere), ENOENT,
    // ENXIO or EIO (no device there), ENOTTY (no port), or the system's own.
    virtual int Open(const std::string& path) = 0;
    virtual void Close(int fd) = 0;

    virtual bool SetupQueues(int fd, DWORD inQueue, DWORD outQueue) = 0;
    // Describes the line in dcb. fAbortOnError is not the terminal's: the
    // caller sets it beforehand and it is kept, and it counts when SetState
    // compares a DCB with the ones described.
    virtual bool GetState(int fd, DCB& dcb) = 0;
    // False with errno EINVAL when the line cannot take the DCB (a rate the
    // port cannot make among them), else with the system's errno.
    virtual bool SetState(int fd, const DCB& dcb) = 0;
    // The port's own name and the fastest rate it takes, where the system
    // says (a built-in UART's clock); else name empty and 0.
    virtual void TopSpeed(int fd, std::string& name, DWORD& rate) = 0;
    // The time-outs are kept by the caller; the driver only confirms the line.
    virtual bool SetTimeouts(int fd, const COMMTIMEOUTS& timeouts) = 0;
    virtual bool Purge(int fd, bool rx, bool tx) = 0;
    // Bytes received and not yet read; bytes written and not yet sent. Each is
    // one question to the system, so a caller asks only for what it needs.
    virtual bool InputQueue(int fd, DWORD& inQueue) = 0;
    virtual bool OutputQueue(int fd, DWORD& outQueue) = 0;
    // False when the device keeps no counters (pseudo-terminals, many USB adapters).
    virtual bool ErrorCounters(int fd, LineCounters& counters) = 0;

    // Waits for readability (write == false) or writability until deadline.
    virtual PollResult Poll(int fd, bool write, Clock::time_point deadline) = 0;
    // Waits until bytes arrive (any that came since the last such wait on
    // fd ended count), the line hangs up (Gone) or deadline. Unlike Poll it
    // does not return at once for bytes already waiting. It may come back
    // Ready with nothing new: the caller looks at the queue.
    virtual PollResult PollArrival(int fd, Clock::time_point deadline) = 0;
    // Never block. Byte count, 0 at end of file, kWouldBlock or kIoError.
    virtual long Read(int fd, void* buffer, std::size_t size) = 0;
    virtual long Write(int fd, const void* buffer, std::size_t size) = 0;
};

// The real driver on POSIX terminals.
Driver& PosixDriver();

// Whether path leads to a device the POSIX driver takes for a port: a
// character device of the kernel's tty class with a device behind it (see
// SysfsTtyKind) or a pseudo-terminal; not a virtual console, nor the
// /dev/tty, /dev/console or ptmx aliases. Opens nothing of the device.
bool IsPortDevice(const std::string& path);

// Where the POSIX driver reads and writes a terminal's settings, with the
// contract of tcgetattr and tcsetattr(TCSANOW): 0, or -1 with errno set. The
// real one is the kernel's; a fuzzer holds a state of its own making, so the
// driver's settings mapping runs over any state at all.
class TerminalAttributes {
public:
    virtual ~TerminalAttributes() = default;
    virtual int Get(int fd, termios& settings) = 0;
    virtual int Set(int fd, const termios& settings) = 0;
};

// A POSIX driver of its own (its own record of the settings it described)
// whose settings go through attributes; every other call is the system's.
std::unique_ptr<Driver> MakePosixDriver(TerminalAttributes& attributes);

// The descriptor behind a handle of CreateFileW, or -1 when it is none.
int PortDescriptor(HANDLE port);

// The driver the serial functions use from now on; null puts the POSIX one
// back. Returns the one that was in place.
Driver* InstallDriver(Driver* driver);

// Passes every call on; derive from it and override the one call to change.
class ForwardingDriver : public Driver {
public:
    explicit ForwardingDriver(Driver& inner = PosixDriver()) : m_inner(inner) {}

    int Open(const std::string& path) override { return m_inner.Open(path); }
    void Close(int fd) override { m_inner.Close(fd); }
    bool SetupQueues(int fd, DWORD in, DWORD out) override { return m_inner.SetupQueues(fd, in, out); }
    bool GetState(int fd, DCB& dcb) override { return m_inner.GetState(fd, dcb); }
    bool SetState(int fd, const DCB& dcb) override { return m_inner.SetState(fd, dcb); }
    void TopSpeed(int fd, std::string& name, DWORD& rate) override { m_inner.TopSpeed(fd, name, rate); }
    bool SetTimeouts(int fd, const COMMTIMEOUTS& t) override { return m_inner.SetTimeouts(fd, t); }
    bool Purge(int fd, bool rx, bool tx) override { return m_inner.Purge(fd, rx, tx); }
    bool InputQueue(int fd, DWORD& in) override { return m_inner.InputQueue(fd, in); }
    bool OutputQueue(int fd, DWORD& out) override { return m_inner.OutputQueue(fd, out); }
    bool ErrorCounters(int fd, LineCounters& c) override { return m_inner.ErrorCounters(fd, c); }
    PollResult Poll(int fd, bool write, Clock::time_point deadline) override {
        return m_inner.Poll(fd, write, deadline);
    }
    PollResult PollArrival(int fd, Clock::time_point deadline) override { return m_inner.PollArrival(fd, deadline); }
    long Read(int fd, void* b, std::size_t n) override { return m_inner.Read(fd, b, n); }
    long Write(int fd, const void* b, std::size_t n) override { return m_inner.Write(fd, b, n); }

protected:
    Driver& m_inner;
};

// Opens nothing, and records every path it is asked to open (tests): which
// device a name reaches, with no device touched.
class RecordingDriver : public ForwardingDriver {
public:
    int Open(const std::string& path) override {
        opened.push_back(path);
        return -1;
    }
    std::vector<std::string> opened;
};

// Installs a driver for the lifetime of a scope (tests).
class ScopedDriver {
public:
    explicit ScopedDriver(Driver& driver) : m_previous(InstallDriver(&driver)) {}
    ~ScopedDriver() { InstallDriver(m_previous); }
    ScopedDriver(const ScopedDriver&) = delete;
    ScopedDriver& operator=(const ScopedDriver&) = delete;

private:
    Driver* m_previous;
};

}  // namespace comm
