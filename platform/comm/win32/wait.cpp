// WaitCommInput over the Win32 calls: looks at the input queue, sleeping between looks.
//
// The port is opened for synchronous I/O, so there is no overlapped
// WaitCommEvent with a time-out. A blocking WaitCommEvent could only be ended
// at the deadline by CancelSynchronousIo from a second thread, and under Wine
// it is no wait at all on a terminal: it comes back at once with no event
// (about 500 times a second, a third of a core). Looking at the queue with
// ClearCommError behaves alike on both, and the looks are spaced so that a
// wait costs little: 1 ms apart while bytes are expected soon, further apart
// the longer the line stays quiet.
//
// Between looks the thread waits on its own input queue rather than merely
// sleeping: the preview loop dispatches one message a frame, and while paints
// are pending Wine only takes the display's pointer and key events into the
// queue when the thread waits on it, so a click came through many seconds late.
// Input only ends the pause early; the next look at the port is as before.
// The timer's 1 ms tick the looks rely on is held by the caller for its whole
// run (FineWaits), not set for each wait.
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

}  // namespace

// Sleep(1) lasts a timer tick, 15.6 ms by default.
FineWaits::FineWaits() : m_held(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineWaits::~FineWaits() {
    if (m_held) timeEndPeriod(1);
}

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
        if (dueNow) {
            Sleep(0);
        } else {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            const auto pause = static_cast<DWORD>(std::min<long long>(step, left));
            if (comm::PauseUntilInput(pause) == comm::Woken::Ended) return FALSE;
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
