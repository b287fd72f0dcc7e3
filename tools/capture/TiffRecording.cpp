// A whole run as one multi-page 16-bit greyscale TIFF: one page a frame, readable after every page.
#include "tools/capture/TiffRecording.h"

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <utility>
#include <vector>

#include "ombrix_version.h"
#include "tools/capture/ImageFiles.h"

namespace {

// libtiff's own handlers print to stderr; its words are kept for our message instead.
int KeepTiffMessage(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
    auto* kept = static_cast<std::string*>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (kept->empty()) *kept = text;
    return 1;
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

// The file goes through these procedures rather than libtiff's own, for the
// order of the writes: libtiff links a new page from the one before before
// the new page is on disk. Here every write inside the pages already whole
// (that link) waits until the new page is written out, so the file on disk
// holds whole pages only at every moment, a kill -9 at any point included.
// A page that fails is taken back whole.
struct TiffRecording::Impl {
    std::string program;
    std::string path;
    int fd = -1;
    TIFF* tif = nullptr;
    std::string tiffError;
    long pages = 0;
    std::chrono::system_clock::time_point first;
    off_t whole = 0;                                     // the file's length with every page whole
    std::vector<std::pair<off_t, std::string>> waiting;  // writes inside it, for after the page
    bool failed = false;                                 // from then on nothing more is written
    int writeErrno = 0;                                  // why a write failed: clearer than libtiff's words

    ~Impl() {
        if (tif != nullptr)
            TIFFClose(tif);  // closes fd too
        else if (fd >= 0)
            close(fd);
    }

    static tmsize_t Read(thandle_t h, void* buf, tmsize_t size) {
        return read(static_cast<Impl*>(h)->fd, buf, static_cast<std::size_t>(size));
    }
    static tmsize_t Write(thandle_t h, void* buf, tmsize_t size) {
        Impl& d = *static_cast<Impl*>(h);
        if (d.failed) return size;
        const auto* bytes = static_cast<const char*>(buf);
        const off_t at = lseek(d.fd, 0, SEEK_CUR);
        if (at >= 0 && at < d.whole) {
            d.waiting.emplace_back(at, std::string(bytes, static_cast<std::size_t>(size)));
            return lseek(d.fd, static_cast<off_t>(size), SEEK_CUR) < 0 ? -1 : size;
        }
        // Until all is written or a write says why not (a short write alone does not).
        tmsize_t done = 0;
        while (done < size) {
            const ssize_t n = write(d.fd, bytes + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (d.writeErrno == 0) d.writeErrno = n < 0 ? errno : EIO;
                return -1;
            }
            done += n;
        }
        return done;
    }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        return static_cast<toff_t>(lseek(static_cast<Impl*>(h)->fd, static_cast<off_t>(offset), whence));
    }
    static int Close(thandle_t h) {
        Impl& d = *static_cast<Impl*>(h);
        const int r = close(d.fd);
        d.fd = -1;
        return r;
    }
    static toff_t Size(thandle_t h) {
        struct stat st {};
        return fstat(static_cast<Impl*>(h)->fd, &st) == 0 ? static_cast<toff_t>(st.st_size) : 0;
    }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

    // The page is on disk: now the writes that make it part of the file.
    bool Commit() {
        for (const auto& [at, bytes] : waiting) {
            if (pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size())) {
                if (writeErrno == 0) writeErrno = errno != 0 ? errno : EIO;
                return false;
            }
        }
        waiting.clear();
        whole = static_cast<off_t>(Size(this));
        return true;
    }

    // Back to the file as it was after the last whole page.
    void TakeBackThePage() {
        failed = true;
        waiting.clear();
        [[maybe_unused]] const int r = ftruncate(fd, whole);
    }

    bool Fail(const char* what, std::string& error) {
        error = path + ": " + what + (tiffError.empty() ? "" : ": " + tiffError);
        tiffError.clear();
        return false;
    }
};

TiffRecording::TiffRecording(std::string program) : m_impl(std::make_unique<Impl>()) {
    m_impl->program = std::move(program);
}
TiffRecording::~TiffRecording() = default;

bool TiffRecording::Open(const std::string& path, std::string& error) {
    Impl& d = *m_impl;
    d.path = path;
    // libtiff reads back the previous page's directory to link the next one to it.
    d.fd = OpenOutputFile(path, true, error);
    if (d.fd < 0) return false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffMessage, &d.tiffError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
    d.tif = TIFFClientOpenExt(path.c_str(), "w", &d, Impl::Read, Impl::Write, Impl::Seek, Impl::Close, Impl::Size,
                              Impl::Map, Impl::Unmap, options);
    TIFFOpenOptionsFree(options);
    if (d.tif == nullptr) return d.Fail("cannot start the TIFF file", error);
    d.whole = static_cast<off_t>(Impl::Size(&d));
    return true;
}

bool TiffRecording::Add(const FrameBuffer& wbuf, const std::string& readout,
                        std::chrono::system_clock::time_point taken, std::string& error) {
    Impl& d = *m_impl;
    if (d.failed || d.tif == nullptr) return d.Fail("an earlier page failed", error);
    if (d.pages == 0) d.first = taken;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(taken - d.first).count();

    // DateTime is local time, as TIFF writers have it; the description holds
    // the exact offset from the first page, which is what an analysis wants.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(taken);
    std::tm local{};
    localtime_r(&seconds, &local);
    char dateTime[20];
    std::strftime(dateTime, sizeof dateTime, "%Y:%m:%d %H:%M:%S", &local);
    const std::string description =
        "frame=" + std::to_string(d.pages + 1) + " ms=" + std::to_string(ms) + " readout=\"" + readout + "\"";
    const std::string software = d.program + " " + OMBRIX_VERSION;

    TIFF* tif = d.tif;
    const bool tagged =
        TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE) && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kFrameWidth) &&
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kFrameHeight) && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16) &&
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1) && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) &&
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) &&
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kFrameHeight) &&
        TIFFSetField(tif, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(d.pages & 0xFFFF), std::uint16_t{0}) &&
        TIFFSetField(tif, TIFFTAG_DATETIME, dateTime) &&
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str()) &&
        TIFFSetField(tif, TIFFTAG_SOFTWARE, software.c_str());
    if (!tagged) {
        d.TakeBackThePage();
        return d.Fail("cannot tag the page", error);
    }

    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kFrameWidth * kFrameHeight));
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            pixels[static_cast<std::size_t>(y * kFrameWidth + x)] = FramePixel(wbuf, x, y);
    const auto size = static_cast<tmsize_t>(pixels.size() * sizeof pixels[0]);
    // Written out and linked from the page before: a run cut short after
    // this keeps every page so far. A page that fails is taken back whole.
    if (TIFFWriteEncodedStrip(tif, 0, pixels.data(), size) != size || !TIFFWriteDirectory(tif) || !TIFFFlush(tif) ||
        !d.Commit()) {
        d.TakeBackThePage();
        if (d.writeErrno != 0) d.tiffError = std::strerror(d.writeErrno);
        return d.Fail("cannot write a page", error);
    }
    ++d.pages;
    return true;
}
