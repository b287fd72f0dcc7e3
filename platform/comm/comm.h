// The serial port: the Win32 serial calls, and what we added to them.
#pragma once

#include <chrono>
#include <string>

#if defined(_WIN32)
#include "platform/wintypes.h"
#else
#include "platform/comm/posix/win32_comm.h"
#endif

// Our own addition, no Win32 counterpart: blocks until at least `count`
// received bytes are waiting or timeoutMs has passed. TRUE when they are;
// FALSE on time-out, on a bad handle, on a vanished device, and when the
// line hangs up before enough came. Lets a caller that polls the input queue
// sleep between checks instead of spinning, and wake the moment a packet is
// whole.
BOOL WaitCommInput(HANDLE hFile, DWORD timeoutMs, DWORD count = 1);

// Our own addition: why the latest CreateFileW or SetCommState of this thread
// failed, sorted into what a person can do something about. Asked right after
// the failed call, as GetLastError is (on Windows it is GetLastError's code).
struct CommFailure {
    enum class Kind {
        None,        // nothing known
        NotAllowed,  // the user may not use the device
        InUse,       // another program holds it
        NoDevice,    // there is no such device or port
        NotAPort,    // something is there, but no serial port
        Speed,       // the port cannot take the rate asked for
        Other,       // anything else; `system` says what
    };
    Kind kind = Kind::None;
    // The device tried, as its user knows it ("/dev/ttyS0", where a COM link
    // leads); empty when only the port's name is known.
    std::string device;
    // Speed: the port's own name ("ttyS1") and the fastest rate it takes,
    // where the system says (empty and 0 where it does not).
    std::string portName;
    DWORD topSpeed = 0;
    // The system's words for the error.
    std::string system;
};
CommFailure GetCommFailure();

// Our own addition too: for as long as one lives, the waits above and the
// thread's sleeps keep to the millisecond. On Windows a sleep otherwise lasts
// a timer tick, 15.6 ms, and the tick is one setting for the whole system:
// a preview run holds the 1 ms tick from its start to its end, rather than
// setting and clearing it on each of the many waits of a frame. Elsewhere
// the timers are that fine already.
class FineWaits {
public:
    FineWaits();
    ~FineWaits();
    FineWaits(const FineWaits&) = delete;
    FineWaits& operator=(const FineWaits&) = delete;

    // Sleeps the calling thread for about `span`. On Windows this is the
    // kernel's own delay, which under Wine stays inside the process and keeps
    // to the microsecond; a sleep of the C++ runtime there waits on an event
    // through the Wine server, one round trip for every line of a frame.
    void Pause(std::chrono::nanoseconds span) const;

private:
    [[maybe_unused]] bool m_held = false;  // the system granted the 1 ms tick
};
