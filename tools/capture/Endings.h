// How ombrix-capture ends when asked to or killed: the port gets its settings back, whatever the ending.
#pragma once

#include <csignal>

// Set by the first request to stop: finish the frame in flight and stop.
extern volatile std::sig_atomic_t g_interrupted;

// Call once, before the port is opened. From then on the port the connection
// names to comm::WatchPort (its port sink) gets its settings as found at the
// open back, whatever the ending.
// On POSIX (posix/Endings.cpp):
// - the first SIGINT, SIGTERM or SIGHUP asks for a stop (g_interrupted);
// - a second one, SIGQUIT, and any other signal that ends a process put the
//   settings back and release the port at once, then end the process as that
//   signal would have;
// - SIGPIPE and SIGXFSZ are ignored: the write that met them fails and says why.
// Signals ignored when the program started (nohup, a background job) stay ignored.
// On Windows (win32/Endings.cpp):
// - the first Ctrl+C or Ctrl+Break asks for a stop;
// - a second one, or the console going away, ends every wait of the link at
//   once: the run ends within a step, and FinishEnding ends the process as
//   Ctrl+C does, once the writer has finished and the port has its settings
//   back, all on the main thread; the handler only hands the stop over;
// - should the main thread not get there in 4 s (held outside the link), the
//   handler puts the settings back and ends the process itself, inside the
//   five seconds a closing console leaves;
// - a crash puts the settings back.
void GuardPortEndings();

// Called once the run is over, the writer finished and the port closed: on
// Windows, ends the process here when an ending asked for the run to end at
// once. Returns otherwise.
void FinishEnding();

// After a write to standard output failed: it met a reader that has gone
// (`| head`), which has taken all it wanted; a stop, not a fault.
bool ReaderHasGone();
