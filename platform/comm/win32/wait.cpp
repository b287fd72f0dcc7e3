// WaitCommInput over the Win32 calls: looks at the input queue, sleeping between looks.
//
// The port is opened for synchronous I/O, so there is no overlapped
// WaitCommEvent with a time-out. A blocking WaitCommEvent could only be ended
// at the deadline by CancelSynchronousIo from a second thread, and under Wine
// it is no wait at all on a terminal: it comes back at once with no event
// (about 500 times a second, a third of a core). An overlapped port would not
// help there: each overlapped WaitCommEvent starts a thread in Wine and
// completes with no event a few milliseconds later (745 times in 2 s on a
// quiet terminal, for EV_RXCHAR). Looking at the queue with
// ClearCommError behaves alike on both, and the looks are spaced so that a
// wait costs little: 1 ms apart while bytes are expected soon, further apart
// the longer the line stays quiet.
//
// Most pauses between looks are the kernel's plain delay, which under Wine
// never leaves the process. Now and then (kQueueLookEvery, and every pause of
// a quiet line) the thread waits on its own input queue instead: the preview
// loop dispatches one message a frame, and while paints are pending Wine only
// takes the display's pointer and key events into the queue when the thread
// waits on it, so a click came through many seconds late. Such a wait is a
// round trip through the Wine server, and one for every pause cost as much
// CPU again in the server as in the program. Input only ends the pause early;
// the next look at the port is as before. The timer's 1 ms tick the looks rely
// on is held by the caller for its whole run (FineWaits), not set for each wait.
#include "platform/comm/win32/wait.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

// Spacing of the looks: 1 ms apart while bytes keep coming or have just
// stopped (a line packet's last bytes, the next burst of a USB adapter), then
// doubling up to 8 ms once the line has been quiet for a while (a board that
// is late or silent), which is still well inside any of the loop's limits.
// Never before the bytes asked for are due at the line's rate, though: a line
// that is quiet only until then is not a quiet line.
constexpr DWORD kFirstStepMs = 1;
constexpr DWORD kLastStepMs = 8;
constexpr DWORD kQuickLooks = 16;
// A pause lasts a whole timer tick, so looks a tick apart find the last byte
// up to a tick late, and that tick sits between a frame's last byte and the
// next request. Within this of the moment the bytes are due, the wait looks
// again at once instead (for about a millisecond, once a frame).
constexpr std::chrono::microseconds kLookAtOnceBefore{1000};
constexpr std::chrono::microseconds kLookAtOnceAfter{500};
// Those looks are this far apart where the system's delays are that fine (under
// Wine); where a delay lasts a tick they are yields, one after the other.
constexpr std::chrono::microseconds kLookAtOnceStep{100};
// Input and the end are looked for at least this often while a wait goes on:
// the loop takes input once a frame (hundreds of milliseconds apart), and an
// ending is handed over well within the link's shortest limit.
constexpr std::chrono::milliseconds kQueueLookEvery{25};

// Bytes waiting, or false when the port is no use (a bad handle, a device gone).
bool Queued(HANDLE hFile, DWORD& in) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(hFile, &errors, &stat)) return false;
    in = stat.cbInQue;
    return true;
}

// How long one byte takes on the line as the port is set; zero when the
// port does not say.
std::chrono::nanoseconds ByteTime(HANDLE hFile) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(hFile, &dcb) || dcb.BaudRate == 0) return std::chrono::nanoseconds::zero();
    // A start bit, the data bits, the parity bit, the stop bits (1.5 counted as 2).
    const long long bits = 1 + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1 : 0) + (dcb.StopBits == ONESTOPBIT ? 1 : 2);
    return std::chrono::nanoseconds(1'000'000'000LL * bits / dcb.BaudRate);
}

// The kernel's delay, in the 100 ns units it counts in; Sleep's milliseconds
// would make every look near the due moment a whole one late.
using DelayExecution = LONG(WINAPI*)(BOOLEAN alertable, LARGE_INTEGER* interval);

DelayExecution Delay() {
    static const DelayExecution delay = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtDelayExecution") : nullptr;
        return reinterpret_cast<DelayExecution>(reinterpret_cast<void*>(found));
    }();
    return delay;
}

void DelayFor(std::chrono::nanoseconds span) {
    const long long units = (span.count() + 99) / 100;
    if (units <= 0) {
        Sleep(0);
        return;
    }
    if (const DelayExecution delay = Delay()) {
        LARGE_INTEGER interval;
        interval.QuadPart = -units;  // relative
        delay(FALSE, &interval);
        return;
    }
    Sleep(static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(span).count()));
}

// When this thread last waited on its input queue (and for the end), and how
// many of its looks at once in a row were a tick late: after a few, it yields
// there instead (one late look can be a busy machine, not the timer).
thread_local std::chrono::steady_clock::time_point t_lastQueueLook{};
thread_local int t_lateLooks = 0;
constexpr int kLateLooksForTicks = 3;
constexpr std::chrono::microseconds kTickLate{800};

}  // namespace

// Sleep(1) lasts a timer tick, 15.6 ms by default.
FineWaits::FineWaits() : m_held(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineWaits::~FineWaits() {
    if (m_held) timeEndPeriod(1);
}

void FineWaits::Pause(std::chrono::nanoseconds span) const { DelayFor(span); }

namespace comm {

namespace {
std::atomic<HANDLE> g_endWaits{nullptr};
}  // namespace

void EndWaitsWhen(HANDLE event) { g_endWaits.store(event); }

// Input the thread has already looked at without taking it (the preview's
// loop takes one message a frame) wakes the pause as well as new input does.
Woken PauseUntilInput(DWORD ms) {
    HANDLE end = g_endWaits.load();
    const DWORD handles = end != nullptr ? 1 : 0;
    const DWORD woken = MsgWaitForMultipleObjectsEx(handles, &end, ms, QS_INPUT, MWMO_INPUTAVAILABLE);
    if (handles == 1 && woken == WAIT_OBJECT_0) return Woken::Ended;
    return woken == WAIT_OBJECT_0 + handles ? Woken::Input : Woken::Timeout;
}

}  // namespace comm

BOOL WaitCommInput(HANDLE hFile, DWORD timeoutMs, DWORD count) {
    using Clock = std::chrono::steady_clock;
    if (hFile == nullptr || hFile == INVALID_HANDLE_VALUE) return FALSE;
    count = std::max<DWORD>(count, 1);
    DWORD in = 0;
    if (!Queued(hFile, in)) return FALSE;
    if (in >= count) return TRUE;
    if (timeoutMs == 0) return FALSE;

    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    const std::chrono::nanoseconds byteTime = ByteTime(hFile);
    // When the bytes still missing are due, if they keep coming at the line's rate.
    auto dueFrom = [&](Clock::time_point at) { return at + byteTime * static_cast<long long>(count - in); };
    Clock::time_point due = dueFrom(start);
    // Only for bytes that take longer than that stretch: a wait for the next
    // byte or two (a line that has paused) keeps to its pauses.
    const bool mayLookAtOnce = byteTime.count() > 0 && due - start > kLookAtOnceBefore;
    DWORD step = kFirstStepMs;
    DWORD quiet = 0;  // looks since the queue last grew
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return FALSE;
        const bool dueNow = mayLookAtOnce && now >= due - kLookAtOnceBefore && now < due + kLookAtOnceAfter;
        if (dueNow && t_lateLooks < kLateLooksForTicks) {
            DelayFor(kLookAtOnceStep);
            t_lateLooks = Clock::now() - now >= kTickLate ? t_lateLooks + 1 : 0;
        } else if (dueNow) {
            Sleep(0);
        } else {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            const auto pause = static_cast<DWORD>(std::min<long long>(step, left));
            if (pause >= kLastStepMs || now - t_lastQueueLook >= kQueueLookEvery) {
                const comm::Woken woken = comm::PauseUntilInput(pause);
                t_lastQueueLook = Clock::now();
                if (woken == comm::Woken::Ended) return FALSE;
            } else {
                DelayFor(std::chrono::milliseconds(pause));
            }
        }
        const DWORD before = in;
        if (!Queued(hFile, in)) return FALSE;
        if (in >= count) return TRUE;
        if (in > before) {
            quiet = 0;
            step = kFirstStepMs;
            due = dueFrom(Clock::now());
        } else if (++quiet >= kQuickLooks && Clock::now() >= due) {
            step = std::min(step * 2, kLastStepMs);
        }
    }
}
