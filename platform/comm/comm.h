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
