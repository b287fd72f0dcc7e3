// A whole run as one multi-page 16-bit greyscale TIFF: one page a frame, readable after every page.
#include "tools/capture/TiffRecording.h"

#include <tiffio.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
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

struct TiffRecording::Impl {
    std::string path;
    TIFF* tif = nullptr;
    std::string tiffError;
    long pages = 0;
    std::chrono::system_clock::time_point first;

    ~Impl() {
        if (tif != nullptr) TIFFClose(tif);
    }

    bool Fail(const char* what, std::string& error) {
        error = path + ": " + what + (tiffError.empty() ? "" : ": " + tiffError);
        tiffError.clear();
        return false;
    }
};

TiffRecording::TiffRecording() : m_impl(std::make_unique<Impl>()) {}
TiffRecording::~TiffRecording() = default;

bool TiffRecording::Open(const std::string& path, std::string& error) {
    Impl& d = *m_impl;
    d.path = path;
    // libtiff reads back the previous page's directory to link the next one to it.
    const int fd = OpenOutputFile(path, true, error);
    if (fd < 0) return false;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, KeepTiffMessage, &d.tiffError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
    d.tif = TIFFFdOpenExt(fd, path.c_str(), "w", options);
    TIFFOpenOptionsFree(options);
    if (d.tif == nullptr) {
        close(fd);
        return d.Fail("cannot start the TIFF file", error);
    }
    return true;
}

bool TiffRecording::Add(const FrameBuffer& wbuf, const std::string& readout,
                        std::chrono::system_clock::time_point taken, std::string& error) {
    Impl& d = *m_impl;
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
    const std::string software = std::string("ombrix-capture ") + OMBRIX_VERSION;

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
    if (!tagged) return d.Fail("cannot tag the page", error);

    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kFrameWidth * kFrameHeight));
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            pixels[static_cast<std::size_t>(y * kFrameWidth + x)] = FramePixel(wbuf, x, y);
    const auto size = static_cast<tmsize_t>(pixels.size() * sizeof pixels[0]);
    if (TIFFWriteEncodedStrip(tif, 0, pixels.data(), size) != size) return d.Fail("cannot write a page", error);
    // Written out and linked from the page before: a run cut short after
    // this keeps every page so far.
    if (!TIFFWriteDirectory(tif) || !TIFFFlush(tif)) return d.Fail("cannot write a page", error);
    ++d.pages;
    return true;
}
