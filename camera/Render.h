// Turns one frame into an 80 x 60 colour picture over the fixed colour map.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "camera/FrameFormat.h"

struct Rgb {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// 256 entries of (R, G, B); the low byte of each component is used.
extern const std::int32_t kColourMap[256][3];

inline Rgb ColourMapEntry(int index) {
    const auto& e = kColourMap[index];
    return Rgb{static_cast<std::uint8_t>(e[0]), static_cast<std::uint8_t>(e[1]),
               static_cast<std::uint8_t>(e[2])};
}

struct MinMax {
    int maximum;
    int minimum;
};

// The colour map as ready-made pixels, the same entries as kColourMap.
extern const std::array<Rgb, 256> kColourMapPixels;

// Paints every pixel of pic (anything with SetPixel(int x, int y, Rgb)) from
// the frame and returns the frame's largest and smallest value. The minimum
// starts at 16383, so a frame whose values all exceed it keeps 16383.
template <class Image>
MinMax RenderFrame(const FrameBuffer& wbuf, Image& pic) {
    // Running max/min over 16-bit words gives what the strict tests with the
    // start values 0 and 16383 give, and lets the compiler vectorise it.
    std::uint16_t maximum = 0;
    std::uint16_t minimum = 0x3FFF;
    for (int y = 0; y < kFrameHeight; ++y) {
        const std::uint16_t* row = &wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords)];
        for (int x = 0; x < kFrameWidth; ++x) {
            maximum = std::max(maximum, row[x]);
            minimum = std::min(minimum, row[x]);
        }
    }
    // A frame of one value has no range to stretch: every pixel takes entry 0.
    const int range = maximum - minimum;
    const double scale = range > 0 ? 255.0 / range : 0.0;
    for (int y = 0; y < kFrameHeight; ++y) {
        const std::uint16_t* row = &wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords)];
        // The indices of a row first, apart from the writes, so the
        // conversions run side by side. v lies in [minimum, maximum], so the
        // truncated index lies in 0-255.
        std::uint8_t index[kFrameWidth];
        for (int x = 0; x < kFrameWidth; ++x)
            index[x] = static_cast<std::uint8_t>(static_cast<int>((row[x] - minimum) * scale));
        if constexpr (requires { pic.SetRowFromColourMap(y, index); }) {
            pic.SetRowFromColourMap(y, index);
        } else {
            for (int x = 0; x < kFrameWidth; ++x) pic.SetPixel(x, y, kColourMapPixels[index[x]]);
        }
    }
    return MinMax{maximum, minimum};
}

// "Max= %d, Min= %d", the read-out under the picture.
std::string FormatMinMax(const MinMax& mm);

// A plain 80 x 60 RGB picture for callers without a window.
class RgbImage {
public:
    void SetPixel(int x, int y, Rgb c) { m_pixels[Index(x, y)] = c; }
    // Row y from 80 colour-map indices at once; RenderFrame's way in, as
    // writing three bytes a pixel costs more than the rest of the rendering.
    void SetRowFromColourMap(int y, const std::uint8_t* index);
    Rgb GetPixel(int x, int y) const { return m_pixels[Index(x, y)]; }
    const Rgb* Data() const { return m_pixels.data(); }

private:
    static std::size_t Index(int x, int y) { return static_cast<std::size_t>(y * kFrameWidth + x); }
    std::array<Rgb, kFrameWidth * kFrameHeight> m_pixels{};
};
