// The port an ending puts back: whatever ends the program, the port gets the settings it had at its open.
#pragma once

#include "platform/comm/comm.h"

namespace comm {

// For a connection's port sink. With `found`: `port` is held, and `found` is
// what its line had before anything changed it; from now on an ending gives it
// those settings back. With null: `port` is about to be closed and is no
// longer watched. One port is watched at a time: the newest.
void WatchPort(HANDLE port, const DCB* found);

// The watched port's settings put back, just before the process ends; the
// port is no longer watched afterwards.
// - On POSIX also its exclusive hold (TIOCEXCL) let go; async-signal-safe.
// - On Windows from any thread, while no other thread is in a call on it.
void ReleaseWatchedPort();

}  // namespace comm
