// The live preview: request a frame, receive it, hand it on, until stopped.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "camera/FrameFormat.h"
#include "camera/SerialConnection.h"

// Every wait of the link is bounded; these are the bounds.
namespace link_limits {
// No new byte at all for this long, at the start search or within a line.
inline constexpr std::chrono::milliseconds kSilence{1000};
// The start byte has not come this long after the request (a board that only
// sends noise). Only a little longer than the silence limit: a board babbling
// instead of answering must not keep the operator waiting much longer than a
// silent one does.
inline constexpr std::chrono::milliseconds kStartByte{1200};
// One byte on the wire.
inline constexpr std::chrono::nanoseconds kByteTime{1'000'000'000LL * kBitsPerByte / kLinkBaudRate};
// Bytes that may have crossed the wire and not yet reached the queue: a USB
// adapter hands them over a packet (up to 64 bytes) at a time.
inline constexpr int kHeldUpstream = 64;
// Beyond the wire time of the bytes still missing from a line, how long the
// loop sleeps before it looks whether bytes are still coming at all.
inline constexpr std::chrono::milliseconds kLineLateness{3};
// One whole frame (its 60 line packets) on the wire: about 427 ms.
inline constexpr std::chrono::nanoseconds kFrameWireTime{kByteTime * kFrameBytes};
// From the start byte, the frame must be in by this time, however its bytes
// come: a board that never falls silent for the silence limit (a byte every
// 0.9 s) would otherwise hold one frame for hours, and with it the window's
// once-a-frame look at its messages and the capture's look at a signal.
// With the start-byte search before it, a frame is in or given up within 3 s
// of its request, so Stop Preview, a click or a signal waits about 3 s at most.
// That leaves 1.37 s beyond the wire time: room for a board to stall once for
// nearly the whole silence limit and still pause 6 ms between its lines
// (several sensor read-outs' worth), or to pause 20 ms between every line
// without a stall. A slow board that sends its frames whole keeps previewing.
inline constexpr std::chrono::milliseconds kFrameTurn{3000};
inline constexpr std::chrono::nanoseconds kFrameDeadline{kFrameTurn - kStartByte};
}  // namespace link_limits

enum class PreviewEnd {
    Stopped,         // Stop Preview: "Frame Preview Stopped."
    Failure,         // "Data Acquisition Failure."; the port stays open
    Aborted,         // the window is closing: no message
    AlreadyRunning,  // a start while a run is active is ignored
};

// The text the operator sees for an ending; empty for the silent ones.
const char* PreviewEndText(PreviewEnd end);

// What the loop needs of a port. The serial connection is the real one; tests
// and fuzzers put any source of bytes (split into reads as they like) and any
// clock behind it.
class LinkPort {
public:
    virtual ~LinkPort() = default;
    // The port the run started with is still held.
    virtual bool Held() = 0;
    // Drops what has been received so far.
    virtual void Purge() = 0;
    // Sends one byte; the result does not matter (a lost request shows as
    // silence).
    virtual void Write(std::uint8_t byte) = 0;
    // Reads up to `count` bytes; false when the read itself failed, else
    // `got` says how many came (fewer when the port's time-outs ran out).
    virtual bool Read(std::uint8_t* buffer, int count, int& got) = 0;
    // Received bytes waiting; also clears a reception error that would stop
    // further reads.
    virtual int Queued() = 0;
    // Blocks until at least `count` bytes are waiting or `limit` has passed;
    // false when they did not come (or the port is gone).
    virtual bool WaitInput(std::chrono::milliseconds limit, int count) = 0;
    // Sleeps while the line carries bytes that cannot have come yet.
    virtual void Pause(std::chrono::nanoseconds span) = 0;
    virtual std::chrono::steady_clock::time_point Now() = 0;
};

class PreviewLoop {
public:
    struct Hooks {
        // Called once per frame after the start byte: the window dispatches up
        // to two pending messages here. May be empty.
        std::function<void()> dispatch;
        // Called for every received frame that is not stopped: render it, draw
        // it, show the read-out. May be empty.
        std::function<void(const FrameBuffer& wbuf)> draw;
    };

    // Runs until the preview ends; returns how it ended. A port that is not
    // open, or that is closed from a hook, ends the run as a failure.
    PreviewEnd Run(SerialConnection& port, const Hooks& hooks);
    // The same loop over any port.
    PreviewEnd Run(LinkPort& link, const Hooks& hooks);

    // Stop Preview: read once per frame, after the whole frame is in.
    void RequestStop() { m_bStopPreview = true; }
    // The window is going away: the run ends at its next step, silently.
    void Abort() { m_bAbort = true; }
    bool IsRunning() const { return m_bRunning; }

private:
    PreviewEnd RunFrames(LinkPort& link, const Hooks& hooks);

    bool m_bStopPreview = false;
    bool m_bAbort = false;
    bool m_bRunning = false;
};
