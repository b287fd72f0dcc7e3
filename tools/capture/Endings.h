// How ombrix-capture ends on a signal: the port gets its settings back and is released, whatever the ending.
#pragma once

#include <csignal>

// Set by the first SIGINT, SIGTERM or SIGHUP: finish the frame in flight and stop.
extern volatile std::sig_atomic_t g_interrupted;

// Call once, before the port is opened. From then on the port's settings as
// found at open are kept where a signal handler can reach them, and:
// - the first SIGINT, SIGTERM or SIGHUP asks for a stop (g_interrupted);
// - a second one, SIGQUIT, and any other signal that ends a process put the
//   settings back and release the port at once, then end the process as that
//   signal would have;
// - SIGPIPE and SIGXFSZ are ignored: the write that met them fails and says why.
// Signals ignored when the program started (nohup, a background job) stay ignored.
void GuardPortEndings();
