// How ombrix-capture ends on a console event or a crash: the port gets its settings back, whatever the ending.
#include "tools/capture/Endings.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/comm/watched_port.h"
#include "platform/comm/win32/wait.h"

volatile std::sig_atomic_t g_interrupted = 0;

namespace {

std::atomic<int> g_events{0};
// Set when a console event wants the run over at once: every wait of the
// link then ends (comm::EndWaitsWhen), and the main thread ends the process
// once the writer has finished and the port has its settings back.
HANDLE g_endNow = nullptr;

// A console being closed ends the process when its handler returns, or about
// five seconds after the event if it does not. The main thread ends the run
// within a step of the link (its longest, a one-byte read, is bounded by the
// port's time-outs to 60 ms), then lets the writer finish its last two
// frames; this is how long it is given before the handler ends the process
// itself, inside those five seconds.
constexpr DWORD kEndingBoundMs = 4000;

// Runs on a thread the system starts for each event, while the main thread
// may be in a call on the port and the writer in the runtime's file calls:
// it only hands the stop over. The first Ctrl+C or Ctrl+Break asks for a stop
// after the frame in flight; a second event, or the console going away, for
// the end at once.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    g_interrupted = 1;
    const bool closing = event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT;
    if (g_events.fetch_add(1) == 0 && !closing) return TRUE;
    SetEvent(g_endNow);
    // The main thread ends the process (FinishEnding); returning would end it
    // at once, the system's way.
    Sleep(kEndingBoundMs);
    // Still here: the main thread is held outside the link (a reader that
    // takes no more output, a disk that does not answer), so none of its calls
    // is on the port. The settings go back from here, and the process ends
    // without the runtime's clean-up, whose locks that thread may hold.
    comm::ReleaseWatchedPort();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
    comm::ReleaseWatchedPort();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void GuardPortEndings() {
    g_endNow = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    comm::EndWaitsWhen(g_endNow);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(OnCrash);
}

// Ended as the system's own handler ends a process on Ctrl+C (Wine's would
// end it with status 0, as if all had gone well).
void FinishEnding() {
    if (g_endNow == nullptr || WaitForSingleObject(g_endNow, 0) != WAIT_OBJECT_0) return;
    std::fflush(nullptr);
    ExitProcess(STATUS_CONTROL_C_EXIT);
}

// The C runtime turns the system's word for a pipe with no reader into EINVAL,
// which says nothing; the system's own code, left by the failed write, does:
// "being closed" or "ended" on Windows, "not connected" under Wine.
bool ReaderHasGone() {
    const DWORD code = GetLastError();
    return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || errno == EPIPE;
}
