// PNG on POSIX: libpng into memory, fast rather than small; the file is written whole afterwards.
#include <png.h>

#include <csetjmp>

#include "files/OutputFile.h"

namespace {

// libpng's own report would go to stderr as "libpng error: ..."; the caller says it.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

void OnPngWarning(png_structp, png_const_charp) {}

void Append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void NoFlush(png_structp) {}

// libpng reports errors by longjmp; keep everything with a destructor out of
// the function that calls setjmp (the vector is the caller's).
bool Encode(std::vector<unsigned char>* out, png_bytepp rows, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, Append, NoFlush);
    // Every frame is written while the next comes in: speed before size. The
    // "up" filter makes each repeated row of a scaled picture all zeros;
    // with it, level 1 encodes five times as fast as the default for a file
    // about 1.6 times as large (scale 6; at scale 1, seven times, 1.2 times).
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool EncodePng(std::vector<unsigned char>& png, const std::vector<const unsigned char*>& rows, int width,
               std::string& why) {
    png.clear();
    // libpng only reads the rows, whatever its prototype says.
    if (Encode(&png, const_cast<png_bytepp>(rows.data()), width, static_cast<int>(rows.size()))) return true;
    why = "cannot encode the picture";
    return false;
}
