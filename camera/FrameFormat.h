// The frame link on the wire, shared by the viewer and the simulated board.
#pragma once

#include <array>
#include <cstdint>

inline constexpr std::uint8_t kFrameRequest = 0xED;
inline constexpr std::uint8_t kFrameStart = 0x24;  // '$'

inline constexpr int kFrameWidth = 80;
inline constexpr int kFrameHeight = 60;
inline constexpr int kLineHeaderWords = 2;
inline constexpr int kLineWords = kLineHeaderWords + kFrameWidth;  // 82
inline constexpr int kLineBytes = kLineWords * 2;                  // 164, low byte first
inline constexpr int kFrameBytes = kLineBytes * kFrameHeight;      // 9840

// 60 line packets in arrival order; pixel (x, y) is word y*82 + 2 + x.
using FrameBuffer = std::array<std::uint16_t, kFrameHeight * kLineWords>;

inline std::uint16_t FramePixel(const FrameBuffer& wbuf, int x, int y) {
    return wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)];
}
