// PNG on POSIX: libpng, fast rather than small.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "tools/capture/OutputFile.h"

namespace {

// libpng's own report would go to stderr as "libpng error: Write Error"; the
// caller says it better, with the reason the write failed.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) {
    int* writeErrno = static_cast<int*>(png_get_error_ptr(png));
    if (writeErrno != nullptr && *writeErrno == 0) *writeErrno = errno;
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; keep everything with a destructor out of
// the function that calls setjmp.
// writeErrno lives in the caller: a local of this function, changed after
// setjmp, would hold no sure value after the longjmp.
bool Encode(std::FILE* f, png_bytepp rows, int width, int height, int& writeErrno, const char*& why) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writeErrno, OnPngError, OnPngWarning);
    if (png == nullptr) {
        why = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        why = std::ferror(f) && writeErrno != 0 ? std::strerror(writeErrno) : "cannot encode the picture";
        return false;
    }
    png_init_io(png, f);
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

bool EncodePng(std::FILE* f, const std::vector<const unsigned char*>& rows, int width, std::string& why) {
    int writeErrno = 0;
    const char* reason = nullptr;
    // libpng only reads the rows, whatever its prototype says.
    if (Encode(f, const_cast<png_bytepp>(rows.data()), width, static_cast<int>(rows.size()), writeErrno, reason))
        return true;
    why = reason;
    return false;
}
