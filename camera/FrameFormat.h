// The frame link on the wire, shared by the viewer and the simulated board.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The line: 230400 baud, 8 data bits, no parity, one stop bit, so a byte
// takes 10 bit times (with its start bit).
inline constexpr int kLinkBaudRate = 230400;
inline constexpr int kBitsPerByte = 10;
inline constexpr int kLinkBytesPerSecond = kLinkBaudRate / kBitsPerByte;  // 23040

inline constexpr std::uint8_t kFrameRequest = 0xED;
inline constexpr std::uint8_t kFrameStart = 0x24;  // '$'

inline constexpr int kFrameWidth = 80;
inline constexpr int kFrameHeight = 60;
inline constexpr int kLineHeaderWords = 2;
inline constexpr int kLineWords = kLineHeaderWords + kFrameWidth;  // 82
inline constexpr int kLineBytes = kLineWords * 2;                  // 164, low byte first
inline constexpr int kFrameBytes = kLineBytes * kFrameHeight;      // 9840

// The preview shows each pixel as a 6 x 6 block: 480 x 360.
inline constexpr int kPreviewScale = 6;
inline constexpr int kPreviewWidth = kFrameWidth * kPreviewScale;
inline constexpr int kPreviewHeight = kFrameHeight * kPreviewScale;

// 60 line packets in arrival order; pixel (x, y) is word y*82 + 2 + x.
using FrameBuffer = std::array<std::uint16_t, kFrameHeight * kLineWords>;

inline std::uint16_t FramePixel(const FrameBuffer& wbuf, int x, int y) {
    return wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)];
}

// Words as they cross the wire, each low byte first; `bytes` holds two for
// every word.
inline void EncodeWords(std::span<const std::uint16_t> words, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
}

inline void DecodeWords(const std::uint8_t* bytes, std::span<std::uint16_t> words) {
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
}
