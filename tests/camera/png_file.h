// Reads a PNG written by the viewer back as 8-bit RGB, for tests.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "camera/Render.h"

namespace png_test {

// Decodes a PNG through libpng's two-step simplified read: the first call gives width and height,
// the second fills rgb with packed rows, which At indexes three bytes a pixel. Check ok before
// calling At.
struct DecodedPng {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
    Rgb At(int x, int y) const {
        const std::size_t i =
            (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
        return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

inline DecodedPng ReadPng(const std::filesystem::path& path) {
    DecodedPng d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
    // The format has to be set before PNG_IMAGE_SIZE, which works from it: 80 by 60 pixels take
    // 14400 bytes.
    image.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    d.ok = png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr) != 0;
    return d;
}

}  // namespace png_test
