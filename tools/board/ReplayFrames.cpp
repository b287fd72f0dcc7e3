// Recorded frames for the board to serve again: a multi-page 16-bit TIFF, or a directory of 16-bit PGM files.
#include "tools/board/ReplayFrames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace {

constexpr std::size_t kPgmValueBytes = static_cast<std::size_t>(kFrameWidth) * kFrameHeight * 2;
// The longest PGM header taken: ours is 15 bytes, and comments give other
// writers room, but a file of 1 GB is no 80 x 60 picture.
constexpr std::size_t kMostPgmHeaderBytes = 4096;
constexpr std::size_t kMostPgmBytes = kMostPgmHeaderBytes + kPgmValueBytes;

std::uint16_t& Pixel(FrameBuffer& wbuf, int x, int y) {
    return wbuf[static_cast<std::size_t>(y * kLineWords + kLineHeaderWords + x)];
}

// A descriptor for reading `path` in `fd`, which must be a regular file
// (through a link or not) of at most `most` bytes; false with `why` otherwise. The type is
// looked at before the open, so that no device (a serial port, a tape) is
// opened at all, and again after it, which neither blocks (a FIFO put there
// meanwhile) nor takes a controlling terminal.
bool OpenRegular(const std::string& path, std::uint64_t most, struct stat& st, int& fd, std::string& why) {
    fd = -1;
    if (stat(path.c_str(), &st) != 0) {
        why = std::string(": ") + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? " is a directory, not a file" : " is not a regular file";
        return false;
    }
    const int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        why = std::string(": ") + std::strerror(errno);
        return false;
    }
    if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(opened);
        why = " is not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > most) {
        close(opened);
        why = " is " + std::to_string(st.st_size) + " bytes, more than an 80 x 60 16-bit PGM file can be";
        return false;
    }
    fd = opened;
    return true;
}

// Reads up to `size` bytes from the start; fewer only at the file's end.
bool ReadAt(int fd, char* data, std::size_t size, std::size_t& got, std::string& why) {
    got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, data + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = std::string(": ") + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// ---------------------------------------------------------------------------
// PGM files, read as netpbm reads them: "P5", then width, height and maxval
// in decimal, each after any whitespace, and a comment ('#' to the end of the
// line) wherever whitespace may be and right after maxval's digits; then ONE
// whitespace byte, then the values. A CR LF after maxval is therefore a CR
// ending the header and an LF that is the first value byte.

bool IsPgmSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the header is that of an 80 x 60 16-bit PGM, its values beginning
// at `valuesAt`; false with what it is instead.
bool ReadPgmHeader(const char* data, std::size_t size, std::size_t& valuesAt, std::string& why) {
    std::size_t at = 0;
    const auto comment = [&] {
        while (at < size && data[at] != '\n' && data[at] != '\r') ++at;
    };
    bool tooLarge = false;
    const auto number = [&](long& n) {
        while (at < size && (IsPgmSpace(data[at]) || data[at] == '#')) {
            if (data[at] == '#')
                comment();
            else
                ++at;
        }
        const std::size_t from = at;
        n = 0;
        for (; at < size && data[at] >= '0' && data[at] <= '9'; ++at) {
            n = n * 10 + (data[at] - '0');
            if (n > INT_MAX) {
                tooLarge = true;
                n = INT_MAX;
            }
        }
        return at > from;
    };
    long width = 0;
    long height = 0;
    long maxval = 0;
    const bool magic = size >= 2 && data[0] == 'P' && data[1] == '5';
    at = 2;
    if (!magic || !number(width) || !number(height) || !number(maxval)) {
        why = " is not a binary PGM file";
        return false;
    }
    if (tooLarge) {
        why = " has a number too large in its header";
        return false;
    }
    if (width != kFrameWidth || height != kFrameHeight) {
        why = " is " + std::to_string(width) + " x " + std::to_string(height) + ", not 80 x 60";
        return false;
    }
    if (maxval != 65535) {
        why = " has maxval " + std::to_string(maxval) + ", not 65535 (16-bit)";
        return false;
    }
    if (at < size && data[at] == '#') comment();
    if (at >= size || !IsPgmSpace(data[at])) {
        why = at >= size ? " is cut off" : " is not a binary PGM file";
        return false;
    }
    if (data[at] == '\r' && at + 1 < size && data[at + 1] == '\n' && size - at - 1 == kPgmValueBytes + 1) {
        why = " has CR LF after maxval, where a PGM header ends with one byte (the LF would be a value)";
        return false;
    }
    valuesAt = at + 1;
    const std::size_t values = size - valuesAt;
    if (values == kPgmValueBytes) return true;
    why = values < kPgmValueBytes ? " is cut off" : " has bytes after its values";
    return false;
}

// One PGM file: checked, and with `wbuf` its pixels read too.
bool ReadPgm(const std::string& file, FrameBuffer* wbuf, std::string& why) {
    struct stat st {};
    int fd = -1;
    if (!OpenRegular(file, kMostPgmBytes, st, fd, why)) return false;
    std::vector<char> data(kMostPgmBytes + 1);
    std::size_t got = 0;
    const bool read = ReadAt(fd, data.data(), data.size(), got, why);
    close(fd);
    if (!read) return false;
    std::size_t valuesAt = 0;
    if (!ReadPgmHeader(data.data(), got, valuesAt, why)) return false;
    if (wbuf == nullptr) return true;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::size_t p = valuesAt + static_cast<std::size_t>(y * kFrameWidth + x) * 2;
            Pixel(*wbuf, x, y) = static_cast<std::uint16_t>(static_cast<unsigned char>(data[p]) << 8 |
                                                            static_cast<unsigned char>(data[p + 1]));
        }
    return true;
}

class PgmDirectory : public BoardRecording {
public:
    PgmDirectory(std::string dir, std::vector<std::string> names) : m_dir(std::move(dir)), m_names(std::move(names)) {}

    std::size_t Pages() const override { return m_names.size(); }

    bool ReadPage(std::size_t index, FrameBuffer& wbuf, std::string& why) const override {
        std::string problem;
        if (ReadPgm(PathOf(index), &wbuf, problem)) return true;
        why = m_dir + ": " + m_names[index] + problem;
        return false;
    }

    std::string PathOf(std::size_t index) const { return (std::filesystem::path(m_dir) / m_names[index]).string(); }

private:
    std::string m_dir;
    std::vector<std::string> m_names;  // in name order
};

bool OpenPgmDirectory(const std::string& path, std::shared_ptr<const BoardRecording>& opened, std::string& error) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".pgm") continue;
        if (names.size() == kMostReplayPages) {
            error = path + ": more than " + std::to_string(kMostReplayPages) + " .pgm files";
            return false;
        }
        names.push_back(it->path().filename().string());
    }
    if (ec) {
        error = path + ": " + ec.message();
        return false;
    }
    if (names.empty()) {
        error = path + ": no .pgm files in the directory";
        return false;
    }
    std::sort(names.begin(), names.end());
    auto recording = std::make_shared<PgmDirectory>(path, std::move(names));
    // Every file checked now, without its values: a bad one serves nothing.
    for (std::size_t i = 0; i < recording->Pages(); ++i) {
        std::string why;
        if (!ReadPgm(recording->PathOf(i), nullptr, why)) {
            error = path + ": " + std::filesystem::path(recording->PathOf(i)).filename().string() + why;
            return false;
        }
    }
    opened = std::move(recording);
    return true;
}

// ---------------------------------------------------------------------------
// TIFF files.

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

bool StartsAsTiff(int fd) {
    char magic[4] = {};
    std::size_t got = 0;
    std::string why;
    if (!ReadAt(fd, magic, sizeof magic, got, why) || got != sizeof magic) return false;
    const bool little = magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0;
    const bool big = magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42;
    const bool bigTiff = (magic[0] == 'I' && magic[2] == 43) || (magic[0] == 'M' && magic[3] == 43);
    return little || big || bigTiff;
}

// Whether the current page's layout is what a frame needs; false with what
// is wrong with it. Its strips must lie inside the file: a page whose pixels
// are cut off is found here, from its tags, without reading them.
bool Unfit(const std::string& what, std::string& why) {
    why = what;
    return false;
}

bool PageFits(TIFF* tif, std::uint64_t fileSize, std::string& why) {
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
        return Unfit("is " + std::to_string(width) + " x " + std::to_string(height) + ", not " +
                         std::to_string(kFrameWidth) + " x " + std::to_string(kFrameHeight),
                     why);
    if (samples != 1) return Unfit("has " + std::to_string(samples) + " samples a pixel, not one (greyscale)", why);
    if (bits != 16) return Unfit("has " + std::to_string(bits) + "-bit samples, not 16-bit", why);
    if (format != SAMPLEFORMAT_UINT) return Unfit("does not hold unsigned integers", why);
    if (TIFFIsTiled(tif)) return Unfit("is stored in tiles; only strips are read", why);
    if (static_cast<std::size_t>(TIFFScanlineSize(tif)) != static_cast<std::size_t>(kFrameWidth) * 2)
        return Unfit("has a row size other than 80 16-bit samples", why);
    const std::uint32_t strips = TIFFNumberOfStrips(tif);
    std::uint64_t* offsets = nullptr;
    std::uint64_t* counts = nullptr;
    if (strips == 0 || !TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets == nullptr || counts == nullptr)
        return Unfit("has no pixel data", why);
    for (std::uint32_t s = 0; s < strips; ++s) {
        if (offsets[s] > fileSize || counts[s] > fileSize - offsets[s])
            return Unfit("has pixels past the end of the file (cut off)", why);
    }
    return true;
}

class TiffFile : public BoardRecording {
public:
    explicit TiffFile(std::string path) : m_path(std::move(path)) {}

    // Takes `fd` (closed here on failure too) and checks every page's
    // directory now, none of its pixels.
    bool Open(int fd, std::uint64_t size, std::string& error) {
        m_size = size;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffError, &m_kept);
        TIFFOpenOptionsSetWarningHandlerExtR(options, KeepTiffReadWarning, &m_kept);
        // "m": read with read(), not through a mapping of the whole file, so
        // that a recording of gigabytes is not counted as resident memory.
        m_tif.reset(TIFFFdOpenExt(fd, m_path.c_str(), "rm", options));
        TIFFOpenOptionsFree(options);
        const auto broken = [&](const std::string& where) {
            error = m_path + ": cut off or damaged " + where + (m_kept.empty() ? "" : " (" + m_kept + ")");
            return false;
        };
        if (!m_tif) {
            close(fd);
            return broken("at its start");
        }
        for (std::size_t page = 1;; ++page) {
            const std::string here = "page " + std::to_string(page);
            if (!m_kept.empty()) return broken("at " + here);
            std::string problem;
            if (!PageFits(m_tif.get(), m_size, problem)) {
                error = m_path + ": " + here + " " + problem;
                return false;
            }
            m_pages.push_back(TIFFCurrentDirOffset(m_tif.get()));
            // A link to a next page that is not there is a cut, not an end.
            if (TIFFLastDirectory(m_tif.get())) break;
            if (m_pages.size() == kMostReplayPages) {
                error = m_path + ": more than " + std::to_string(kMostReplayPages) + " pages";
                return false;
            }
            if (!TIFFReadDirectory(m_tif.get())) return broken("after " + here);
        }
        m_pages.shrink_to_fit();
        return true;
    }

    std::size_t Pages() const override { return m_pages.size(); }

    bool ReadPage(std::size_t index, FrameBuffer& wbuf, std::string& why) const override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_kept.clear();
        const std::string here = m_path + ": page " + std::to_string(index + 1);
        if (!TIFFSetSubDirectory(m_tif.get(), m_pages[index])) {
            why = here + ": its directory can no longer be read";
            return false;
        }
        std::string problem;
        if (!PageFits(m_tif.get(), m_size, problem)) {
            why = here + " " + problem + " now";
            return false;
        }
        std::uint16_t row[kFrameWidth];
        for (int y = 0; y < kFrameHeight; ++y) {
            // libtiff says this with its byte counts, a failure among them
            // as a huge unsigned number: ours say what it means.
            if (TIFFReadScanline(m_tif.get(), row, static_cast<std::uint32_t>(y)) < 0) {
                why = here + ": its pixels cannot be read (cut off or damaged)";
                return false;
            }
            for (int x = 0; x < kFrameWidth; ++x) Pixel(wbuf, x, y) = row[x];
        }
        return true;
    }

private:
    std::string m_path;
    mutable std::string m_kept;  // libtiff's first complaint; its handlers write here
    std::unique_ptr<TIFF, TiffCloser> m_tif;
    std::uint64_t m_size = 0;
    std::vector<std::uint64_t> m_pages;  // each page's directory offset
    mutable std::mutex m_mutex;           // one page at a time through the one handle
};

bool OpenTiff(const std::string& path, std::shared_ptr<const BoardRecording>& opened, std::string& error) {
    struct stat st {};
    std::string why;
    int fd = -1;
    if (!OpenRegular(path, UINT64_MAX, st, fd, why)) {
        error = path + why;
        return false;
    }
    if (!StartsAsTiff(fd)) {
        close(fd);
        error = path + ": not a TIFF file";
        return false;
    }
    auto file = std::make_shared<TiffFile>(path);
    if (!file->Open(fd, static_cast<std::uint64_t>(st.st_size), error)) return false;
    opened = std::move(file);
    return true;
}

}  // namespace

bool OpenReplay(const std::string& path, std::shared_ptr<const BoardRecording>& recording, std::string& error) {
    recording.reset();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) return OpenPgmDirectory(path, recording, error);
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file or a directory";
        return false;
    }
    return OpenTiff(path, recording, error);
}
