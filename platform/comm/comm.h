// The serial port: the Win32 serial calls, and the one wait we added to them.
#pragma once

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

private:
    [[maybe_unused]] bool m_held = false;  // the system granted the 1 ms tick
};
