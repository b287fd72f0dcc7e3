// The picture a frame should give, worked out apart from the renderer, for the tests.
#pragma once

#include <array>
#include <cstdint>

#include "camera/FrameFormat.h"
#include "camera/Render.h"

namespace render_test {

struct Picture {
    int maximum = 0;
    int minimum = 0;
    std::array<std::array<Rgb, 80>, 60> pixels{};
};

// Reads the frame as the bytes that came over the wire (164 a line, words low
// byte first, pixels from byte 4), takes the range with the start values 0
// and 16383, and maps each value through the colour map.
inline Picture Expected(const FrameBuffer& wbuf, const ColourMap& map = kFixedColourMap) {
    std::array<std::uint8_t, 60 * 164> wire{};
    for (std::size_t i = 0; i < wbuf.size(); ++i) {
        wire[2 * i] = static_cast<std::uint8_t>(wbuf[i] & 0xFF);
        wire[2 * i + 1] = static_cast<std::uint8_t>(wbuf[i] >> 8);
    }
    auto value = [&](int x, int y) { return wire[static_cast<std::size_t>(y * 164 + 4 + 2 * x)] | wire[static_cast<std::size_t>(y * 164 + 5 + 2 * x)] << 8; };
    Picture p;
    p.maximum = 0;
    p.minimum = 16383;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            if (value(x, y) > p.maximum) p.maximum = value(x, y);
            if (value(x, y) < p.minimum) p.minimum = value(x, y);
        }
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) {
            int entry = 0;
            if (p.maximum != p.minimum)
                entry = static_cast<int>(static_cast<double>(value(x, y) - p.minimum) *
                                         (255.0 / static_cast<double>(p.maximum - p.minimum)));
            p.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] = map[entry];
        }
    return p;
}

}  // namespace render_test
