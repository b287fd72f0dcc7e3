// Turns one frame into an 80 x 60 colour picture over a colour map.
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

// The 256 colours a frame's range is stretched over, passed to RenderFrame as
// a value: a second map is one more table and one more value. Each entry is
// kept as the 24-bit pixel it becomes.
class ColourMap {
public:
    // From (R, G, B) triples of which the low byte of each component is used.
    constexpr explicit ColourMap(const std::int32_t (&entries)[256][3]) {
        for (std::size_t i = 0; i < m_pixels.size(); ++i)
            m_pixels[i] = static_cast<std::uint32_t>(entries[i][0] & 0xFF) << 16 |
                          static_cast<std::uint32_t>(entries[i][1] & 0xFF) << 8 |
                          static_cast<std::uint32_t>(entries[i][2] & 0xFF);
    }

    constexpr Rgb operator[](int index) const {
        const std::uint32_t p = m_pixels[static_cast<std::size_t>(index)];
        return Rgb{static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p)};
    }

    // `count` pixels of a 24-bit image row (blue, green, red a pixel, as a
    // DIB keeps them), from their entries.
    void PaintRow(const std::uint8_t* index, int count, unsigned char* out) const;

private:
    std::array<std::uint32_t, 256> m_pixels{};  // 0x00RRGGBB
};

// The program's colour map: entries 0-127 greys from white to black, the rest
// through blue, purple, red and orange to a pale yellow.
extern const ColourMap kFixedColourMap;

struct MinMax {
    int maximum;
    int minimum;
};

// Paints every pixel of pic (a 24-bit image: GetBits() and GetPitch() as a
// DIB section offers them) from the frame through the map, and returns the
// frame's largest and smallest value. The minimum starts at 16383, so a frame
// whose values all exceed it keeps 16383.
template <class Image>
MinMax RenderFrame(const FrameBuffer& wbuf, Image& pic, const ColourMap& map) {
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
    auto* bits = static_cast<unsigned char*>(pic.GetBits());
    const std::ptrdiff_t pitch = pic.GetPitch();
    for (int y = 0; y < kFrameHeight; ++y) {
        const std::uint16_t* row = &wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords)];
        // The indices of a row first, apart from the writes, so the
        // conversions run side by side. v lies in [minimum, maximum], so the
        // truncated index lies in 0-255.
        std::uint8_t index[kFrameWidth];
        for (int x = 0; x < kFrameWidth; ++x)
            index[x] = static_cast<std::uint8_t>(static_cast<int>((row[x] - minimum) * scale));
        map.PaintRow(index, kFrameWidth, bits + y * pitch);
    }
    return MinMax{maximum, minimum};
}

// "Max= %d, Min= %d", the read-out under the picture.
std::string FormatMinMax(const MinMax& mm);

// A plain 80 x 60 24-bit picture for callers without a window, laid out as
// the window's image is.
class RgbImage {
public:
    void* GetBits() { return m_bytes.data(); }
    int GetPitch() const { return kPitch; }
    void SetPixel(int x, int y, Rgb c) {
        unsigned char* p = &m_bytes[Offset(x, y)];
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
    Rgb GetPixel(int x, int y) const {
        const unsigned char* p = &m_bytes[Offset(x, y)];
        return Rgb{p[2], p[1], p[0]};
    }

private:
    static constexpr int kPitch = 3 * kFrameWidth;
    static std::size_t Offset(int x, int y) { return static_cast<std::size_t>(y * kPitch + 3 * x); }
    std::array<unsigned char, kPitch * kFrameHeight> m_bytes{};
};
