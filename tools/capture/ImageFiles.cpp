// Pictures of drawn frames as files: the colour picture as PNG, the raw values as 16-bit PGM.
#include "tools/capture/ImageFiles.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool OpenForWriting(const std::string& path, File& file, std::string& error) {
    file.reset(std::fopen(path.c_str(), "wb"));
    if (!file) error = path + ": " + std::strerror(errno);
    return file != nullptr;
}

bool Finish(const std::string& path, File& file, std::string& error) {
    const bool ok = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    if (!ok) error = path + ": " + std::strerror(errno);
    std::FILE* f = file.release();
    if (std::fclose(f) != 0 && ok) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return ok;
}

// libpng reports errors by longjmp; keep everything with a destructor out of
// the function that calls setjmp.
bool EncodePng(std::FILE* f, const std::vector<png_bytep>& rows, int width, int height, const char*& why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png == nullptr) {
        why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        why = "cannot encode the picture";
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WritePng(const std::string& path, const RgbImage& pic, int scale, std::string& error) {
    const int width = kFrameWidth * scale;
    const int height = kFrameHeight * scale;
    std::vector<png_byte> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        png_bytep row = &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3];
        rows[static_cast<std::size_t>(y)] = row;
        for (int x = 0; x < width; ++x) {
            const Rgb c = pic.GetPixel(x / scale, y / scale);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
    }

    File file;
    if (!OpenForWriting(path, file, error)) return false;
    const char* why = nullptr;
    if (!EncodePng(file.get(), rows, width, height, why)) {
        error = path + ": " + why;
        return false;
    }
    return Finish(path, file, error);
}

bool WritePgm16(const std::string& path, const FrameBuffer& wbuf, std::string& error) {
    std::vector<unsigned char> data;
    const std::string head = "P5\n" + std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) + "\n65535\n";
    data.assign(head.begin(), head.end());
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::uint16_t v = FramePixel(wbuf, x, y);
            data.push_back(static_cast<unsigned char>(v >> 8));
            data.push_back(static_cast<unsigned char>(v & 0xFF));
        }

    File file;
    if (!OpenForWriting(path, file, error)) return false;
    if (std::fwrite(data.data(), 1, data.size(), file.get()) != data.size()) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    return Finish(path, file, error);
}
