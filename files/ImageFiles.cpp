// Pictures of drawn frames as files: the colour picture as PNG, the raw values as 16-bit PGM.
#include "files/ImageFiles.h"

#include <vector>

#include "files/DraftFiles.h"
#include "files/OutputFile.h"

namespace {

// The whole file in one write, so the reason is the system's own. One that
// fails stays open, and goes with its FrameFile.
bool WriteWhole(FrameFile& opened, const std::vector<unsigned char>& data, std::string& error) {
    std::string why;
    if (!WriteAt(opened.fd, 0, data.data(), data.size(), why)) {
        error = opened.path + ": " + why;
        return false;
    }
    CloseFile(opened.fd);
    opened.fd = -1;
    return true;
}

}  // namespace

// Not written whole: a write failed, or a failure before it dropped the frame.
FrameFile::~FrameFile() {
    if (fd < 0) return;
    CloseFile(fd);
    RemoveDraft(path);
}

bool OpenFrameFile(const std::string& path, FrameFile& opened, std::string& error) {
    opened.path = path;
    return OpenOutputFile(path, false, opened.fd, error);
}

bool WritePng(const std::string& path, const RgbImage& pic, int scale, std::string& error) {
    FrameFile opened;
    return OpenFrameFile(path, opened, error) && WritePng(opened, pic, scale, error);
}

bool WritePng(FrameFile& opened, const RgbImage& pic, int scale, std::string& error) {
    const int width = kFrameWidth * scale;
    const int height = kFrameHeight * scale;
    // Each picture row once; the `scale` rows of the file that repeat it all point to it.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * kFrameHeight * 3);
    std::vector<const unsigned char*> rows(static_cast<std::size_t>(height));
    for (int y = 0; y < kFrameHeight; ++y) {
        unsigned char* row = &pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 3];
        for (int x = 0; x < width; ++x) {
            const Rgb c = pic.GetPixel(x / scale, y);
            row[3 * x] = c.r;
            row[3 * x + 1] = c.g;
            row[3 * x + 2] = c.b;
        }
        for (int k = 0; k < scale; ++k) rows[static_cast<std::size_t>(y * scale + k)] = row;
    }

    std::vector<unsigned char> png;
    std::string why;
    if (!EncodePng(png, rows, width, why)) {
        error = opened.path + ": " + why;
        return false;
    }
    return WriteWhole(opened, png, error);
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
    return WriteWhole(opened, data, error);
}
