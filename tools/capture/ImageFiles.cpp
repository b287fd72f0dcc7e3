// Pictures of drawn frames as files: the colour picture as PNG, the raw values as 16-bit PGM.
#include "tools/capture/ImageFiles.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using File = std::unique_ptr<std::FILE, FileCloser>;

int Refuse(const std::string& path, const char* why, std::string& error) {
    error = path + ": " + why;
    return -1;
}

}  // namespace

// The output directory may be shared: a name planted there must not lead our
// write elsewhere. A new file is made as ours alone; an existing one is
// written only when it is a plain file with no other name, and never through
// a symbolic link. Nothing but a regular file is ever opened.

int OpenOutputFile(const std::string& path, bool readToo, std::string& error) {
    const int access = readToo ? O_RDWR : O_WRONLY;
    int fd = open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        struct stat named {};
        if (lstat(path.c_str(), &named) != 0) return Refuse(path, std::strerror(errno), error);
        if (S_ISLNK(named.st_mode)) return Refuse(path, "is a symbolic link; not writing through it", error);
        if (!S_ISREG(named.st_mode)) return Refuse(path, "is not a regular file; not writing to it", error);
        // Non-blocking: should a FIFO be put there meanwhile, the open does not wait for it.
        fd = open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ELOOP) return Refuse(path, "is a symbolic link; not writing through it", error);
        if (fd < 0) return Refuse(path, std::strerror(errno), error);
        struct stat opened {};
        const char* why = nullptr;
        if (fstat(fd, &opened) != 0)
            why = std::strerror(errno);
        else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode))
            why = "was replaced while being opened; not writing to it";
        else if (opened.st_nlink != 1)
            why = "has other names (hard links); not writing to it";
        else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0)
            why = std::strerror(errno);
        if (why != nullptr) {
            close(fd);
            return Refuse(path, why, error);
        }
    }
    if (fd < 0) return Refuse(path, std::strerror(errno), error);
    return fd;
}

namespace {

bool OpenForWriting(const std::string& path, File& file, std::string& error) {
    const int fd = OpenOutputFile(path, false, error);
    if (fd < 0) return false;
    file.reset(fdopen(fd, "wb"));
    if (!file) {
        error = path + ": " + std::strerror(errno);
        close(fd);
        return false;
    }
    return true;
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
bool EncodePng(std::FILE* f, const std::vector<png_bytep>& rows, int width, int height, int& writeErrno,
               const char*& why) {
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
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool OpenFrameFile(const std::string& path, FrameFile& opened, std::string& error) {
    opened.path = path;
    return OpenForWriting(path, opened.file, error);
}

bool WritePng(const std::string& path, const RgbImage& pic, int scale, std::string& error) {
    FrameFile opened;
    return OpenFrameFile(path, opened, error) && WritePng(opened, pic, scale, error);
}

bool WritePng(FrameFile& opened, const RgbImage& pic, int scale, std::string& error) {
    const int width = kFrameWidth * scale;
    const int height = kFrameHeight * scale;
    // Each picture row once; the `scale` rows of the file that repeat it all point to it.
    std::vector<png_byte> pixels(static_cast<std::size_t>(width) * kFrameHeight * 3);
    std::vector<png_bytep> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < kFrameHeight; ++y) {
        png_bytep row = &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3];
        for (int x = 0; x < width; ++x) {
            const Rgb c = pic.GetPixel(x / scale, y);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
        for (int k = 0; k < scale; ++k) rows[static_cast<std::size_t>(y * scale + k)] = row;
    }

    const char* why = nullptr;
    int writeErrno = 0;
    if (!EncodePng(opened.file.get(), rows, width, height, writeErrno, why)) {
        error = opened.path + ": " + why;
        return false;
    }
    return Finish(opened.path, opened.file, error);
}

bool WritePgm16(const std::string& path, const FrameBuffer& wbuf, std::string& error) {
    FrameFile opened;
    return OpenFrameFile(path, opened, error) && WritePgm16(opened, wbuf, error);
}

bool WritePgm16(FrameFile& opened, const FrameBuffer& wbuf, std::string& error) {
    std::vector<unsigned char> data;
    const std::string head = "P5\n" + std::to_string(kFrameWidth) + " " + std::to_string(kFrameHeight) + "\n65535\n";
    data.assign(head.begin(), head.end());
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::uint16_t v = FramePixel(wbuf, x, y);
            data.push_back(static_cast<unsigned char>(v >> 8));
            data.push_back(static_cast<unsigned char>(v & 0xFF));
        }

    if (std::fwrite(data.data(), 1, data.size(), opened.file.get()) != data.size()) {
        error = opened.path + ": " + std::strerror(errno);
        return false;
    }
    return Finish(opened.path, opened.file, error);
}
