// Endings of a program that holds a port: whatever ends it, the port gets its settings back and is released.
#pragma once

#include <csignal>

#include "platform/comm/watched_port.h"

namespace comm {

using SignalHandler = void (*)(int sig, siginfo_t* info, void* context);

// Call once, before the port is opened. The port given to WatchPort is the
// one put back: its settings as found at the open are kept where a signal
// handler can reach them.
// - SIGINT, SIGTERM and SIGHUP go to `onStop`; when it is null they end the
//   program as the signals below do;
// - SIGQUIT, SIGPIPE, the faults and every other signal that ends a process
//   put the settings back and release the port at once, then end the process
//   as that signal would have.
// Signals ignored when the program started (nohup, a background job) stay
// ignored; a handler someone else set (a sanitizer's) is chained to for
// faults only and left alone elsewhere.
void GuardPortEndings(SignalHandler onStop);

// The watched port's settings put back and its exclusive hold (TIOCEXCL) let
// go, then `sig` does what it did before GuardPortEndings. The lock on the
// device goes with the descriptor when the process ends. Async-signal-safe:
// for a handler.
void EndBySignal(int sig, siginfo_t* info, void* context);

// ReleaseWatchedPort (watched_port.h) does the same for an ending that is no
// signal (the display gone).

}  // namespace comm
