// How ombrix-capture ends on a console event or a crash: the port gets its settings back, whatever the ending.
#include "tools/capture/Endings.h"

#include <windows.h>

#include <atomic>
#include <cerrno>

volatile std::sig_atomic_t g_interrupted = 0;

// The serial layer on Windows is the system's own, with no seam of ours to
// watch the port open and close; the link instead sends this program's
// calls of CreateFileW and CloseHandle through the two functions below
// (-Wl,--wrap on their import entries, tools/capture/CMakeLists.txt, which
// also gives the entries' names: they differ between x64 and x86).
using CreateFileWCall = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using CloseHandleCall = BOOL(WINAPI*)(HANDLE);
extern "C" CreateFileWCall g_realCreateFileW __asm__(OMBRIX_REAL_CREATEFILEW);
extern "C" CloseHandleCall g_realCloseHandle __asm__(OMBRIX_REAL_CLOSEHANDLE);

namespace {

std::atomic<bool> g_watching{false};
// g_port is set after g_portSettings is complete and cleared before the port
// is closed, so a handler never changes a handle that has been closed.
std::atomic<HANDLE> g_port{nullptr};
DCB g_portSettings;
std::atomic<int> g_events{0};
HANDLE g_secondEvent = nullptr;

// A console being closed ends the process when its handler returns, or
// after about five seconds if it does not; the run is given most of that.
constexpr DWORD kCloseGraceMs = 4000;

HANDLE WINAPI WatchedCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                 DWORD creation, DWORD flags, HANDLE model) {
    const HANDLE h = g_realCreateFileW(name, access, share, security, creation, flags, model);
    // Only a serial device answers GetCommState; nothing has changed its
    // line yet, so this is what the port had. The caller still finds the
    // code the open left (ERROR_ALREADY_EXISTS says something after a success).
    if (h != INVALID_HANDLE_VALUE && g_watching.load() && g_port.load() == nullptr && GetFileType(h) == FILE_TYPE_CHAR) {
        const DWORD left = GetLastError();
        DCB found{};
        found.DCBlength = sizeof found;
        if (GetCommState(h, &found)) {
            g_portSettings = found;
            g_port.store(h);
        }
        SetLastError(left);
    }
    return h;
}

BOOL WINAPI WatchedCloseHandle(HANDLE h) {
    if (h != nullptr) {
        HANDLE watched = h;
        g_port.compare_exchange_strong(watched, nullptr);
    }
    return g_realCloseHandle(h);
}

void ReleasePort() {
    const HANDLE h = g_port.exchange(nullptr);
    if (h != nullptr) SetCommState(h, &g_portSettings);
}

// Runs on a thread the system starts for each event.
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
    if (g_events.fetch_add(1) == 0) {
        g_interrupted = 1;
        if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
        // Returning would end the process now: wait for the run to end by
        // itself, or for a second event.
        WaitForSingleObject(g_secondEvent, kCloseGraceMs);
    } else {
        SetEvent(g_secondEvent);
    }
    ReleasePort();
    // Ended as the system's own handler ends a process on Ctrl+C or Ctrl+Break
    // (Wine's would end it with status 0, as if all had gone well).
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);
    // The others end the process once the handler returns.
    return FALSE;
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS*) {
    ReleasePort();
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

extern "C" CreateFileWCall g_wrapCreateFileW __asm__(OMBRIX_WRAP_CREATEFILEW);
extern "C" CloseHandleCall g_wrapCloseHandle __asm__(OMBRIX_WRAP_CLOSEHANDLE);
CreateFileWCall g_wrapCreateFileW = WatchedCreateFileW;
CloseHandleCall g_wrapCloseHandle = WatchedCloseHandle;

void GuardPortEndings() {
    g_secondEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_watching.store(true);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    SetUnhandledExceptionFilter(OnCrash);
}

// The C runtime turns the system's word for a pipe with no reader into EINVAL,
// which says nothing; the system's own code, left by the failed write, does:
// "being closed" or "ended" on Windows, "not connected" under Wine.
bool ReaderHasGone() {
    const DWORD code = GetLastError();
    return code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED || errno == EPIPE;
}
