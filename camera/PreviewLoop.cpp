// The live preview loop and the frame link it speaks to the board.
#include "camera/PreviewLoop.h"

#include <algorithm>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::ceil;
using std::chrono::milliseconds;

// The serial connection as the loop sees it. The run keeps the handle it
// started with: a port closed (or closed and opened again) from a hook is not
// the run's port any more, and its bytes are not the frame in flight. Its
// waits and sleeps keep to the millisecond for the whole run.
class SerialLinkPort final : public LinkPort {
public:
    explicit SerialLinkPort(SerialConnection& port) : m_port(port), m_hComm(port.Handle()) {}

    bool Held() override { return m_hComm != nullptr && m_port.Handle() == m_hComm; }
    void Purge() override { PurgeComm(m_hComm, PURGE_RXCLEAR); }
    void Write(std::uint8_t byte) override {
        DWORD iBytesWritten = 0;
        WriteFile(m_hComm, &byte, 1, &iBytesWritten, nullptr);
    }
    bool Read(std::uint8_t* buffer, int count, int& got) override {
        DWORD iBytesRead = 0;
        const BOOL ok = ReadFile(m_hComm, buffer, static_cast<DWORD>(count), &iBytesRead, nullptr);
        got = static_cast<int>(iBytesRead);
        return ok != FALSE;
    }
    int Queued() override { return m_port.BytesInQueue(); }
    bool WaitInput(milliseconds limit, int count) override {
        const auto ms = static_cast<DWORD>(std::max<milliseconds::rep>(limit.count(), 0));
        return WaitCommInput(m_hComm, ms, static_cast<DWORD>(std::max(count, 1))) != FALSE;
    }
    void Pause(std::chrono::nanoseconds span) override { m_fineWaits.Pause(span); }
    Clock::time_point Now() override { return Clock::now(); }

private:
    SerialConnection& m_port;
    HANDLE m_hComm;
    const FineWaits m_fineWaits;
};

enum class Step { Done, Failure };

// Reads single bytes until the start byte. A read that comes back empty has
// already waited out the port's read time-out; the loop then sleeps in the
// port until a byte can be read, so a silent board costs nothing.
Step FindFrameStart(LinkPort& link, Clock::time_point requested) {
    std::uint8_t cbuf[1] = {kFrameRequest};
    Clock::time_point lastByte = requested;
    bool lastReadFailed = false;
    bool inputWaiting = false;
    for (;;) {
        if (!link.Held()) return Step::Failure;
        int got = 0;
        const bool promised = std::exchange(inputWaiting, false);
        if (!link.Read(cbuf, 1, got)) {
            // A reception error stops every read until it is cleared; a port
            // that fails again right after is gone.
            if (lastReadFailed) return Step::Failure;
            lastReadFailed = true;
            link.Queued();
            continue;
        }
        lastReadFailed = false;
        if (got == 1 && cbuf[0] == kFrameStart) return Step::Done;
        // Readable but no byte to read: the device has gone.
        if (got == 0 && promised) return Step::Failure;

        const Clock::time_point now = link.Now();
        if (got == 1) lastByte = now;
        const auto silenceLeft = link_limits::kSilence - (now - lastByte);
        const auto startLeft = link_limits::kStartByte - (now - requested);
        if (silenceLeft <= Clock::duration::zero() || startLeft <= Clock::duration::zero())
            return Step::Failure;
        if (got == 0) {
            if (!link.WaitInput(ceil<milliseconds>(std::min(silenceLeft, startLeft)), 1)) return Step::Failure;
            inputWaiting = true;
        }
    }
}

// Waits until a whole line packet is queued, then reads it. Nothing is read
// before all 164 bytes are there, so the read returns at once. While bytes
// come, the loop sleeps for as long as the missing ones take on the wire;
// once they stop, in the port until the next one, up to the silence limit.
// The line a picture follows is waited for in the port to the very byte:
// oversleeping on any other line costs nothing (the next one queues up
// meanwhile), but on that one it would hold the picture back. No wait or
// sleep runs past the frame's deadline `due`.
//
// `counted` is what the last look at the queue found and this frame has not
// read yet: bytes queued stay queued until read, so a line inside it is read
// without asking again. Lines that came together (an unpaced board, a USB
// adapter's burst) then cost one look between them, not one each.
Step ReceiveLine(LinkPort& link, std::uint16_t* row, bool pictureFollows, Clock::time_point due, int& counted) {
    std::uint8_t line[kLineBytes];
    int got = 0;
    if (counted >= kLineBytes) {
        if (!link.Held()) return Step::Failure;
        counted -= kLineBytes;
        if (link.Read(line, kLineBytes, got) && got == kLineBytes) {
            DecodeWords(line, std::span<std::uint16_t>(row, kLineWords));
            return Step::Done;
        }
        if (got != 0) return Step::Failure;
        // A reception error since the look: the look before every other line
        // clears it before that line's read, so this one does the same.
        counted = 0;
    }
    int seen = -1;
    Clock::time_point lastGrowth{};
    for (;;) {
        if (!link.Held()) return Step::Failure;
        const int queued = std::max(link.Queued(), 0);
        if (queued >= kLineBytes) {
            counted = queued - kLineBytes;
            break;
        }

        const Clock::time_point now = link.Now();
        const bool coming = queued > seen;
        if (coming) {
            seen = queued;
            lastGrowth = now;
        }
        const auto silenceLeft = link_limits::kSilence - (now - lastGrowth);
        const auto frameLeft = due - now;
        if (silenceLeft <= Clock::duration::zero() || frameLeft <= Clock::duration::zero()) return Step::Failure;
        const auto waitLeft = std::min<Clock::duration>(silenceLeft, frameLeft);
        if (!coming) {
            if (!link.WaitInput(ceil<milliseconds>(waitLeft), queued + 1)) return Step::Failure;
            continue;
        }
        const int missing = kLineBytes - queued;
        if (!pictureFollows) {
            link.Pause(std::min<Clock::duration>(link_limits::kByteTime * missing, frameLeft));
            continue;
        }
        // The port wakes for every burst that arrives: first sleep through
        // what surely is not here yet.
        const int surelyMissing = missing - link_limits::kHeldUpstream;
        if (surelyMissing > 0) link.Pause(std::min<Clock::duration>(link_limits::kByteTime * surelyMissing, frameLeft));
        const auto lineDue =
            link_limits::kByteTime * std::min(missing, link_limits::kHeldUpstream) + link_limits::kLineLateness;
        // Late or not, the queue says what came.
        link.WaitInput(ceil<milliseconds>(std::min<Clock::duration>(lineDue, waitLeft)), kLineBytes);
    }

    if (!link.Read(line, kLineBytes, got) || got != kLineBytes) return Step::Failure;
    DecodeWords(line, std::span<std::uint16_t>(row, kLineWords));
    return Step::Done;
}

}  // namespace

const char* PreviewEndText(PreviewEnd end) {
    switch (end) {
        case PreviewEnd::Stopped:
            return "Frame Preview Stopped.";
        case PreviewEnd::Failure:
            return "Data Acquisition Failure.";
        case PreviewEnd::Aborted:
        case PreviewEnd::AlreadyRunning:
            break;
    }
    return "";
}

PreviewEnd PreviewLoop::Run(SerialConnection& port, const Hooks& hooks) {
    SerialLinkPort link(port);
    return Run(link, hooks);
}

PreviewEnd PreviewLoop::Run(LinkPort& link, const Hooks& hooks) {
    // Reached through the loop's own dispatch: a second loop would purge and
    // read the bytes of the frame the first one is receiving.
    if (m_bRunning) return PreviewEnd::AlreadyRunning;

    m_bRunning = true;
    struct Running {
        bool& flag;
        ~Running() { flag = false; }
    } running{m_bRunning};

    m_bStopPreview = false;
    m_bAbort = false;
    return RunFrames(link, hooks);
}

PreviewEnd PreviewLoop::RunFrames(LinkPort& link, const Hooks& hooks) {
    FrameBuffer wbuf{};

    if (!link.Held()) return PreviewEnd::Failure;

    for (;;) {
        if (m_bAbort) return PreviewEnd::Aborted;
        if (!link.Held()) return PreviewEnd::Failure;
        // The board answers only when asked, so nothing queued before a
        // request belongs to the frame asked for: a stray start byte left
        // after the last frame (line noise, a board's reset banner) would be
        // taken for this one's and shift every frame after it. The first
        // time round this is the purge that starts the run.
        link.Purge();
        link.Write(kFrameRequest);
        if (FindFrameStart(link, link.Now()) != Step::Done) return PreviewEnd::Failure;
        const Clock::time_point due = link.Now() + link_limits::kFrameDeadline;

        if (hooks.dispatch) hooks.dispatch();
        if (m_bAbort) return PreviewEnd::Aborted;

        int counted = 0;
        for (int y = 0; y < kFrameHeight; ++y) {
            if (ReceiveLine(link, &wbuf[static_cast<std::size_t>(y * kLineWords)], y == kFrameHeight - 1, due,
                            counted) != Step::Done)
                return PreviewEnd::Failure;
        }

        if (m_bStopPreview) return PreviewEnd::Stopped;
        if (hooks.draw) hooks.draw(wbuf);
    }
}
