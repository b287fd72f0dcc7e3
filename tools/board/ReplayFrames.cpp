// Recorded frames for the board to serve again: a multi-page 16-bit TIFF, or a directory of 16-bit PGM files.
#include "tools/board/ReplayFrames.h"

#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

std::uint16_t& Pixel(FrameBuffer& wbuf, int x, int y) {
    return wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)];
}

// libtiff's own handlers print to stderr; its first complaint becomes part
// of our one line instead. Its warnings (unknown tags and the like) are no
// reason to refuse a file, except a tag whose value lies past the end: that
// file was cut off.
int KeepTiffError(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* kept = static_cast<std::string*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (kept->empty()) *kept = text;
    return 1;
}

int KeepTiffReadWarning(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* kept = static_cast<std::string*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (kept->empty() && std::strstr(text, "IO error") != nullptr) *kept = text;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};

bool StartsAsTiff(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, sizeof magic);
    if (in.gcount() != sizeof magic) return false;
    const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0;
    const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42;
    const bool bigTiff = (magic[0] == 'I' && magic[2] == 43) || (magic[0] == 'M' && magic[3] == 43);
    return little || big || bigTiff;
}

// Checks one page's layout; empty when it is what a frame needs.
std::string PageProblem(TIFF* tif) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    if (width != kFrameWidth || height != kFrameHeight)
        return "is " + std::to_string(width) + " x " + std::to_string(height) + ", not " + std::to_string(kFrameWidth) +
               " x " + std::to_string(kFrameHeight);
    if (samples != 1) return "has " + std::to_string(samples) + " samples a pixel, not one (greyscale)";
    if (bits != 16) return "has " + std::to_string(bits) + "-bit samples, not 16-bit";
    if (format != SAMPLEFORMAT_UINT) return "does not hold unsigned integers";
    if (TIFFIsTiled(tif)) return "is stored in tiles; only strips are read";
    return "";
}

bool LoadTiff(const std::string& path, std::vector<FrameBuffer>& frames, std::string& error) {
    if (!StartsAsTiff(path)) {
        error = path + ": not a TIFF file";
        return false;
    }
    std::string tiffError;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &tiffError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, KeepTiffReadWarning, &tiffError);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpenExt(path.c_str(), "r", options));
    TIFFOpenOptionsFree(options);
    const auto broken = [&](const std::string& where) {
        error = path + ": cut off or damaged " + where + (tiffError.empty() ? "" : " (" + tiffError + ")");
        return false;
    };
    if (!tif) return broken("at its start");

    std::vector<std::uint16_t> row(static_cast<std::size_t>(kFrameWidth));
    for (std::size_t page = 1;; ++page) {
        const std::string here = "page " + std::to_string(page);
        if (!tiffError.empty()) return broken("at " + here);
        if (page > kMostReplayFrames) {
            error = path + ": more than " + std::to_string(kMostReplayFrames) + " pages";
            return false;
        }
        const std::string problem = PageProblem(tif.get());
        if (!problem.empty()) {
            error = path + ": " + here + " " + problem;
            return false;
        }
        if (static_cast<std::size_t>(TIFFScanlineSize(tif.get())) != row.size() * sizeof row[0]) return broken("at " + here);
        FrameBuffer wbuf{};
        for (int y = 0; y < kFrameHeight; ++y) {
            if (TIFFReadScanline(tif.get(), row.data(), static_cast<std::uint32_t>(y)) < 0) return broken("at " + here);
            for (int x = 0; x < kFrameWidth; ++x) Pixel(wbuf, x, y) = row[static_cast<std::size_t>(x)];
        }
        if (!tiffError.empty()) return broken("at " + here);
        frames.push_back(wbuf);
        // A link to a next page that is not there is a cut, not an end.
        if (TIFFLastDirectory(tif.get())) break;
        if (!TIFFReadDirectory(tif.get())) return broken("after " + here);
    }
    return true;
}

bool LoadPgm(const std::filesystem::path& file, FrameBuffer& wbuf, std::string& why) {
    std::ifstream in(file, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
        why = std::strerror(errno);
        return false;
    }
    // "P5", whitespace, width, height, maxval, one whitespace byte, then the values.
    std::size_t at = 0;
    const auto number = [&](long& n) {
        while (at < data.size()) {
            if (data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
            } else if (data[at] == ' ' || data[at] == '\t' || data[at] == '\r' || data[at] == '\n') {
                ++at;
            } else {
                break;
            }
        }
        const std::size_t from = at;
        n = 0;
        while (at < data.size() && data[at] >= '0' && data[at] <= '9' && at - from < 9) n = n * 10 + (data[at++] - '0');
        return at > from;
    };
    long width = 0;
    long height = 0;
    long maxval = 0;
    if (data.compare(0, 2, "P5") != 0 || (at = 2, !number(width)) || !number(height) || !number(maxval) ||
        at >= data.size()) {
        why = "is not a binary PGM file";
        return false;
    }
    if (width != kFrameWidth || height != kFrameHeight) {
        why = "is " + std::to_string(width) + " x " + std::to_string(height) + ", not 80 x 60";
        return false;
    }
    if (maxval != 65535) {
        why = "has maxval " + std::to_string(maxval) + ", not 65535 (16-bit)";
        return false;
    }
    ++at;
    if (data.size() - at != static_cast<std::size_t>(kFrameWidth * kFrameHeight * 2)) {
        why = data.size() - at < static_cast<std::size_t>(kFrameWidth * kFrameHeight * 2) ? "is cut off"
                                                                                              : "has bytes after its values";
        return false;
    }
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::size_t p = at + static_cast<std::size_t>(y * kFrameWidth + x) * 2;
            Pixel(wbuf, x, y) = static_cast<std::uint16_t>(static_cast<unsigned char>(data[p]) << 8 |
                                                           static_cast<unsigned char>(data[p + 1]));
        }
    return true;
}

bool LoadPgmDirectory(const std::string& path, std::vector<FrameBuffer>& frames, std::string& error) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".pgm") files.push_back(it->path());
    }
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    if (files.empty()) {
        error = path + ": no .pgm files in the directory";
        return false;
    }
    if (files.size() > kMostReplayFrames) {
        error = path + ": more than " + std::to_string(kMostReplayFrames) + " .pgm files";
        return false;
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        FrameBuffer wbuf{};
        std::string why;
        if (!LoadPgm(file, wbuf, why)) {
            error = path + ": " + file.filename().string() + " " + why;
            return false;
        }
        frames.push_back(wbuf);
    }
    return true;
}

}  // namespace

bool LoadReplayFrames(const std::string& path, std::vector<FrameBuffer>& frames, std::string& error) {
    std::vector<FrameBuffer> loaded;
    struct stat st {};
    bool ok = false;
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        ok = LoadPgmDirectory(path, loaded, error);
    } else if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file or a directory";
    } else {
        ok = LoadTiff(path, loaded, error);
    }
    if (ok) frames = std::move(loaded);
    return ok;
}
