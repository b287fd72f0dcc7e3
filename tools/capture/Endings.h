// How ombrix-capture ends when asked to or killed: the port gets its settings back, whatever the ending.
#pragma once

#include <csignal>

// Set by the first request to stop: finish the frame in flight and stop.
extern volatile std::sig_atomic_t g_interrupted;

// Call once, before the port is opened. From then on the port's settings as
// found at open are kept where the ending's handler can reach them.
// On POSIX (posix/Endings.cpp):
// - the first SIGINT, SIGTERM or SIGHUP asks for a stop (g_interrupted);
// - a second one, SIGQUIT, and any other signal that ends a process put the
//   settings back and release the port at once, then end the process as that
//   signal would have;
// - SIGPIPE and SIGXFSZ are ignored: the write that met them fails and says why.
// Signals ignored when the program started (nohup, a background job) stay ignored.
// On Windows (win32/Endings.cpp):
// - the first Ctrl+C, Ctrl+Break or console close asks for a stop;
// - a second one puts the settings back, then ends the process as the event
//   would have; so does a crash;
// - a console closed gives the run a few seconds to finish by itself first,
//   which is all the time the system leaves it.
void GuardPortEndings();

// After a write to standard output failed: it met a reader that has gone
// (`| head`), which has taken all it wanted; a stop, not a fault.
bool ReaderHasGone();
