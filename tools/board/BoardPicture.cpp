// The simulated board's picture: a bright spot drifting over a gradient, or a recording served again.
#include <algorithm>
#include <cmath>
#include <cstddef>

#include "tools/board/BoardRandom.h"
#include "tools/board/SimBoard.h"

namespace {

// Builds the frame for a given index in layers: first a drawn picture or a recorded page, then the
// fault that alters pixel values, and last the two header words of each line. Drawn content and
// faults come from hashes of the seed and index, so the same options and index give the same frame
// again. Faults that concern timing or transmission leave the frame untouched here. Fault names
// are also translated in both directions.
constexpr int kMaxSensorValue = 16383;  // 14-bit sensor

// Indexes count from 0, so afterFrames = 3 leaves frames 0, 1 and 2 sound. A negative count is
// raised to 0 first, since as an unsigned number it would be huge and the fault would never start.
bool Affects(const BoardOptions& options, BoardFault fault, std::uint64_t index) {
    return options.fault == fault && index >= static_cast<std::uint64_t>(std::max(options.afterFrames, 0));
}

// Skips the header words at the start of line y. Nothing is checked, so x and y must lie inside
// the picture.
std::uint16_t& Pixel(FrameBuffer& wbuf, int x, int y) {
    return wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)];
}

// The gradient runs from 1500 to 9685 at the far corner (1500 + 70 * 79 + 45 * 59). With the
// spot's 6000 and noise of 64 on top, the sum stays below 16383.
void DrawPicture(FrameBuffer& wbuf, std::uint64_t seed, std::uint64_t index, double cx, double cy) {
    constexpr double kSpotPeak = 6000.0;
    // Twice sigma squared, for a sigma of 5 pixels: at that distance the spot has fallen to
    // exp(-25 / 50), about 61% of its peak.
    constexpr double kSpotSigma2 = 2.0 * 5.0 * 5.0;
    for (int y = 0; y < kFrameHeight; ++y) {
        for (int x = 0; x < kFrameWidth; ++x) {
            const double gradient = 1500.0 + 70.0 * x + 45.0 * y;
            const double dx = x - cx;
            const double dy = y - cy;
            const double spot = kSpotPeak * std::exp(-(dx * dx + dy * dy) / kSpotSigma2);
            // The remainder is 0 to 128, so the noise is -64 to 64. It is cast to int before the
            // subtraction, which would wrap in unsigned arithmetic.
            const int noise = static_cast<int>(board_random::Hash(seed, index, y, x) % 129) - 64;
            const long value = std::lround(gradient + spot) + noise;
            Pixel(wbuf, x, y) = static_cast<std::uint16_t>(std::clamp<long>(value, 0, kMaxSensorValue));
        }
    }
}

}  // namespace

// Compares with BoardFaultName, so each spelling exists once. A new fault must also join kAll, or
// its name is not recognised.
std::optional<BoardFault> ParseBoardFault(std::string_view name) {
    static constexpr BoardFault kAll[] = {
        BoardFault::None,        BoardFault::ShortLine,     BoardFault::SilentAfter, BoardFault::SilentMidLine,
        BoardFault::NoiseBeforeStart, BoardFault::EndlessNoise, BoardFault::HeaderWords, BoardFault::HighValues,
        BoardFault::OneValue,    BoardFault::HangUp,        BoardFault::Late,        BoardFault::Trickle,
        BoardFault::LinePause,   BoardFault::StrayStart,
    };
    for (BoardFault fault : kAll) {
        if (name == BoardFaultName(fault)) return fault;
    }
    return std::nullopt;
}

const char* BoardFaultName(BoardFault fault) {
    switch (fault) {
    case BoardFault::None: return "none";
    case BoardFault::ShortLine: return "short-line";
    case BoardFault::SilentAfter: return "silent-after";
    case BoardFault::SilentMidLine: return "silent-mid-line";
    case BoardFault::NoiseBeforeStart: return "noise";
    case BoardFault::EndlessNoise: return "endless-noise";
    case BoardFault::HeaderWords: return "header-words";
    case BoardFault::HighValues: return "high-values";
    case BoardFault::OneValue: return "one-value";
    case BoardFault::HangUp: return "hang-up";
    case BoardFault::Late: return "late";
    case BoardFault::Trickle: return "trickle";
    case BoardFault::LinePause: return "line-pause";
    case BoardFault::StrayStart: return "stray-start";
    }
    return "?";
}

FrameBuffer MakeBoardFrame(std::uint64_t index, const BoardOptions& options) {
    FrameBuffer wbuf{};
    std::string why;
    // A failed page read may have filled some rows already; clearing them gives the caller an
    // all-zero frame, not half a picture.
    if (!MakeBoardFrame(index, options, wbuf, why)) wbuf = FrameBuffer{};
    return wbuf;
}

// Fails only when a recorded page cannot be read, with the recording's reason in `why`.
bool MakeBoardFrame(std::uint64_t index, const BoardOptions& options, FrameBuffer& wbuf, std::string& why) {
    wbuf = FrameBuffer{};
    const std::uint64_t seed = options.seed;

    // The spot follows a slow Lissajous path; the seed only shifts its phase,
    // so every seed still shows the spot wandering over the whole picture.
    const double t = static_cast<double>(index);
    // The phase is 0 to 6.282, nearly a full turn. The centre stays within 9.5 to 69.5 across and
    // 8.5 to 50.5 down.
    const double phase = static_cast<double>(board_random::Hash(seed, 0x5EED) % 6283) / 1000.0;
    const double cx = 39.5 + 30.0 * std::sin(t * 0.11 + phase);
    const double cy = 29.5 + 21.0 * std::sin(t * 0.07 + 2.0 * phase + 1.0);
    if (options.replay && options.replay->Pages() > 0) {
        // The recording loops: with 10 pages, index 23 serves page 3. The check above keeps an
        // empty recording from causing a division by zero.
        const std::size_t page = static_cast<std::size_t>(index % options.replay->Pages());
        if (!options.replay->ReadPage(page, wbuf, why)) return false;
    } else {
        DrawPicture(wbuf, seed, index, cx, cy);
    }

    if (Affects(options, BoardFault::HighValues, index)) {
        // Scattered pixels and the spot's centre leave the sensor's range.
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) {
                const std::uint64_t h = board_random::Hash(seed, index, y, x, 0x416E);
                // About one pixel in eight is replaced. The values start at 16384 and cannot
                // exceed 65535, so the cast does not wrap them back into range.
                if (h % 8 == 0) Pixel(wbuf, x, y) = static_cast<std::uint16_t>(kMaxSensorValue + 1 + h % 49152);
            }
        }
        const int sx = std::clamp(static_cast<int>(std::lround(cx)), 0, kFrameWidth - 1);
        const int sy = std::clamp(static_cast<int>(std::lround(cy)), 0, kFrameHeight - 1);
        // Guarantees at least one out-of-range pixel per affected frame. With a recording the
        // position still follows the drawn spot's path.
        Pixel(wbuf, sx, sy) = 0xFFFF;
    }

    if (Affects(options, BoardFault::OneValue, index)) {
        // The value stays within 0 to 16383, so only its uniformity is unusual; it is drawn anew
        // for each index.
        const auto value = static_cast<std::uint16_t>(board_random::Hash(seed, index, 0x0E) % (kMaxSensorValue + 1));
        for (int y = 0; y < kFrameHeight; ++y) {
            for (int x = 0; x < kFrameWidth; ++x) Pixel(wbuf, x, y) = value;
        }
    }

    const bool randomHeaders = Affects(options, BoardFault::HeaderWords, index);
    // Runs for recordings too, whose pages supply pixels but no header words.
    for (int y = 0; y < kFrameHeight; ++y) {
        std::uint16_t* header = &wbuf[static_cast<std::size_t>(y * kLineWords)];
        if (randomHeaders) {
            header[0] = static_cast<std::uint16_t>(board_random::Hash(seed, index, y, 0x4E0));
            header[1] = static_cast<std::uint16_t>(board_random::Hash(seed, index, y, 0x4E1));
        } else {
            // A sound board numbers its lines and frames.
            header[0] = static_cast<std::uint16_t>(y);
            // Only the low 16 bits fit, so frame 65536 is numbered 0 again.
            header[1] = static_cast<std::uint16_t>(index & 0xFFFF);
        }
    }
    return true;
}
