// The live preview: request a frame, receive it, hand it on, until stopped.
#pragma once

#include <chrono>
#include <functional>

#include "camera/FrameFormat.h"
#include "camera/SerialConnection.h"

// Every wait of the link is bounded; these are the bounds.
namespace link_limits {
// No new byte at all for this long, at the start search or within a line.
inline constexpr std::chrono::milliseconds kSilence{1000};
// The start byte has not come this long after the request (a board that only
// sends noise).
inline constexpr std::chrono::milliseconds kStartByte{2000};
}  // namespace link_limits

enum class PreviewEnd {
    Stopped,         // Stop Preview: "Frame Preview Stopped."
    Failure,         // "Data Acquisition Failure."; the port stays open
    Aborted,         // the window is closing: no message
    AlreadyRunning,  // a start while a run is active is ignored
};

// The text the operator sees for an ending; empty for the silent ones.
const char* PreviewEndText(PreviewEnd end);

class PreviewLoop {
public:
    struct Hooks {
        // Called once per frame after the start byte: the window dispatches up
        // to two pending messages here. May be empty.
        std::function<void()> dispatch;
        // Called for every received frame that is not stopped: render it, draw
        // it, show the read-out.
        std::function<void(const FrameBuffer& wbuf)> draw;
    };

    // Runs until the preview ends; returns how it ended.
    PreviewEnd Run(SerialConnection& port, const Hooks& hooks);

    // Stop Preview: read once per frame, after the whole frame is in.
    void RequestStop() { m_bStopPreview = true; }
    // The window is going away: the run ends at its next step, silently.
    void Abort() { m_bAbort = true; }
    bool IsRunning() const { return m_bRunning; }

private:
    bool m_bStopPreview = false;
    bool m_bAbort = false;
    bool m_bRunning = false;
};
