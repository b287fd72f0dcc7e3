// The simulated camera board: serves frames on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/FrameFormat.h"

enum class BoardFault {
    None,
    ShortLine,         // one line of the frame after `afterFrames` frames is cut short, then silence
    SilentAfter,       // answers `afterFrames` requests, then never again
    SilentMidLine,     // after `afterFrames` frames, stops in the middle of a line
    NoiseBeforeStart,  // `noiseBytes` bytes other than '$' before every start byte
    EndlessNoise,      // answers a request with noise only, never '$'
    HeaderWords,       // header words of any value (random)
    HighValues,        // pixel values above 16383
    OneValue,          // every pixel of a frame has one value
    HangUp,            // closes its end in the middle of a frame after `afterFrames` frames
    Late,              // waits `lateMs` before answering each request
    Trickle,           // after '$', one byte of the frame every `trickleMs`: never silent for long, never done
    LinePause,         // pauses `linePauseMs` after each line of a frame, as a board reading its sensor would
    StrayStart,        // "A$B" after every frame, with its last bytes: a stray start byte between two frames
};

// Every fault begins with frame `afterFrames` (the first `afterFrames` answers
// are sound) and, where it is about content, stays for every later frame.
// ShortLine, SilentMidLine and HangUp cut the frame after kBoardCutBytes bytes
// of line kBoardCutLine; ShortLine answers the next request again (and cuts
// it again), SilentMidLine and HangUp never answer again.
inline constexpr int kBoardCutLine = kFrameHeight / 2;
inline constexpr int kBoardCutBytes = 100;
// Noise before '$' when NoiseBeforeStart is chosen without a count, the wait
// of Late without a time, the gap between Trickle's bytes (just under the
// viewer's 1 s silence limit) and LinePause's pause (about 0.3 s a frame).
inline constexpr int kBoardDefaultNoise = 16;
inline constexpr int kBoardDefaultLateMs = 500;
inline constexpr int kBoardDefaultTrickleMs = 900;
inline constexpr int kBoardDefaultLinePauseMs = 5;
// How many frame timestamps the board keeps (an unpaced board sends many).
inline constexpr std::size_t kBoardFrameTimesKept = 4096;
// The serial line speed the board imitates.
inline constexpr int kBoardBytesPerSecond = kLinkBytesPerSecond;

// Recorded pictures for the board to serve again, read as they are served, so
// that a recording of any length takes little memory. Read from the serving
// thread and from whoever asks for the frames sent.
class BoardRecording {
public:
    virtual ~BoardRecording() = default;
    virtual std::size_t Pages() const = 0;
    // The pixels of page `index` (< Pages()) into `wbuf`, its header words
    // left alone. False, with the reason in `why`, when the page cannot be
    // read (the file changed since it was checked).
    virtual bool ReadPage(std::size_t index, FrameBuffer& wbuf, std::string& why) const = 0;
};

struct BoardOptions {
    bool paced = true;           // bytes at the link's rate, kBoardBytesPerSecond
    BoardFault fault = BoardFault::None;
    int afterFrames = 0;
    int noiseBytes = 0;
    int lateMs = 0;
    int trickleMs = 0;
    int linePauseMs = 0;
    std::uint32_t seed = 1;
    // Recorded pictures served in place of the drawn one, frame i showing page
    // i % Pages(); the faults apply on top. Null or no pages: the drawn picture.
    std::shared_ptr<const BoardRecording> replay;
};

// The names the command line uses: "none", "short-line", "silent-after",
// "silent-mid-line", "noise", "endless-noise", "header-words", "high-values",
// "one-value", "hang-up", "late", "trickle", "line-pause", "stray-start".
std::optional<BoardFault> ParseBoardFault(std::string_view name);
const char* BoardFaultName(BoardFault fault);

// The picture the board sends as its frame number `index` (deterministic for
// one set of options), line headers included. False, with the reason, when
// the recording's page cannot be read; the one-argument form then gives the
// page's pixels as zero.
bool MakeBoardFrame(std::uint64_t index, const BoardOptions& options, FrameBuffer& wbuf, std::string& why);
FrameBuffer MakeBoardFrame(std::uint64_t index, const BoardOptions& options);

class SimBoard {
public:
    // Why Link made nothing when the name is someone's already.
    static constexpr const char* kLinkExists = "it exists already, and is left as it is";

    explicit SimBoard(BoardOptions options);
    ~SimBoard();  // stops serving, closes the terminal, removes the link
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Opens the pseudo-terminal and starts serving on a thread of its own.
    // False, with "PATH: reason" in `error`, when it cannot; a board starts once.
    bool Start(std::string& error);
    // Serves an existing terminal instead (the device side of a USB gadget, a
    // port with a cable to the viewer's); DevicePath() is then that path.
    bool StartOn(const std::string& devicePath, std::string& error);
    void Stop();

    // The far end, the path a viewer opens (/dev/pts/N).
    const std::string& DevicePath() const;
    // A symbolic link to the far end (e.g. $OMBRIX_DOSDEVICES/com1), made
    // only where nothing has that name (kLinkExists in `error` otherwise).
    // Stop removes it, if it is still the link made here and leads to this
    // terminal. False, with "LINK: reason" in `error`, when it is not made.
    bool Link(const std::string& linkPath, std::string& error);

    // Closes the board's end now, as unplugging would.
    void HangUp();

    // Everything sent so far, for tests.
    std::vector<FrameBuffer> SentFrames() const;  // frames whose 60 lines were all sent
    int RequestsSeen() const;
    // True once the board's end has been closed (HangUp, the HangUp fault, or
    // a recorded page that could not be read).
    bool HungUp() const;
    // Why the board stopped serving on its own: empty, or a recorded page
    // that could not be read ("page 7: ...").
    std::string Failure() const;

    // Timestamps on CLOCK_MONOTONIC (std::chrono::steady_clock), in
    // nanoseconds, for measuring a viewer against the board's own record.
    // When the chosen fault first showed on the line (or HangUp was called):
    // the cut frame's last byte written, the unanswered or late request taken,
    // the trickle's start byte written, the first faulty frame begun. Empty while nothing has gone wrong.
    std::optional<std::int64_t> FaultTime() const;
    struct FrameTime {
        std::uint64_t index;     // which frame (MakeBoardFrame's index)
        std::int64_t lastByte;   // when the write that handed its last byte to the terminal began
    };
    // The most recent whole frames sent (up to kBoardFrameTimesKept), oldest first.
    std::vector<FrameTime> FrameTimes() const;

private:
    bool Serve(int master, int slave, const std::string& name, std::string& error);

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
