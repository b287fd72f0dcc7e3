// The simulated camera board: serves frames on a pseudo-terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
};

struct BoardOptions {
    bool paced = true;           // 230400 baud 8N1: 10 bits a byte
    BoardFault fault = BoardFault::None;
    int afterFrames = 0;
    int noiseBytes = 0;
    int lateMs = 0;
    std::uint32_t seed = 1;
};

// The picture the board sends as its frame number `index` (deterministic for
// one set of options), line headers included.
FrameBuffer MakeBoardFrame(std::uint64_t index, const BoardOptions& options);

class SimBoard {
public:
    explicit SimBoard(BoardOptions options);
    ~SimBoard();  // stops serving, closes the terminal, removes the link
    SimBoard(const SimBoard&) = delete;
    SimBoard& operator=(const SimBoard&) = delete;

    // Opens the pseudo-terminal and starts serving on a thread of its own.
    bool Start();
    void Stop();

    // The far end, the path a viewer opens (/dev/pts/N).
    const std::string& DevicePath() const;
    // A symbolic link to the far end (e.g. $OMBRIX_DOSDEVICES/com1); removed by Stop.
    bool Link(const std::string& linkPath);

    // Closes the board's end now, as unplugging would.
    void HangUp();

    // Everything sent so far, for tests.
    std::vector<FrameBuffer> SentFrames() const;  // frames whose 60 lines were all sent
    int RequestsSeen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
