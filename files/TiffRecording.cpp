// A whole run as one multi-page 16-bit greyscale TIFF: one page a frame, readable after every page.
#include "files/TiffRecording.h"

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include "ombrix_version.h"
#include "files/DraftFiles.h"
#include "files/ImageFiles.h"
#include "files/OutputFile.h"

// Baseline TIFF, little-endian, written by us: one uncompressed strip a page,
// its directory after it, the directory's texts after that. The file on disk
// holds whole pages only at every moment, a kill -9 at any point included: a
// page is written past the end of the pages already whole, and only then is
// it linked from the page before (one 4-byte write inside them). A page that
// fails is taken back whole.

namespace {

enum : std::uint16_t { kShort = 3, kLong = 4, kAscii = 2 };

// Tags in the order a directory must list them.
enum : std::uint16_t {
    kNewSubfileType = 254,
    kImageWidth = 256,
    kImageLength = 257,
    kBitsPerSample = 258,
    kCompression = 259,
    kPhotometric = 262,
    kImageDescription = 270,
    kStripOffsets = 273,
    kSamplesPerPixel = 277,
    kRowsPerStrip = 278,
    kStripByteCounts = 279,
    kPlanarConfig = 284,
    kPageNumber = 297,
    kSoftware = 305,
    kDateTime = 306,
    kSampleFormat = 339,
};

void Put16(std::vector<unsigned char>& out, std::size_t at, std::uint16_t v) {
    out[at] = static_cast<unsigned char>(v);
    out[at + 1] = static_cast<unsigned char>(v >> 8);
}

void Put32(std::vector<unsigned char>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

std::vector<unsigned char> Le32(std::uint32_t v) {
    std::vector<unsigned char> out(4);
    Put32(out, 0, v);
    return out;
}

// One directory entry; an ASCII one takes its count from its text.
struct Entry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // in place: a LONG, or SHORTs packed from the low end
    std::string text;     // ASCII: the text without its NUL
};

// One page laid out from file offset `base` (even): pixels, directory, texts.
std::vector<unsigned char> LayOutPage(std::uint64_t base, const std::vector<std::uint16_t>& pixels,
                                      std::vector<Entry> entries, std::uint64_t& directoryAt) {
    std::vector<unsigned char> out(pixels.size() * 2);
    for (std::size_t i = 0; i < pixels.size(); ++i) Put16(out, 2 * i, pixels[i]);
    directoryAt = base + out.size();
    const std::size_t dir = out.size();
    const std::size_t dirSize = 2 + 12 * entries.size() + 4;
    out.resize(dir + dirSize);
    Put16(out, dir, static_cast<std::uint16_t>(entries.size()));
    std::size_t at = dir + 2;
    for (Entry& e : entries) {
        Put16(out, at, e.tag);
        Put16(out, at + 2, e.type);
        if (e.type == kAscii) {
            e.count = static_cast<std::uint32_t>(e.text.size() + 1);
            Put32(out, at + 4, e.count);
            if (e.count <= 4) {
                for (std::size_t i = 0; i < e.text.size(); ++i) out[at + 8 + i] = static_cast<unsigned char>(e.text[i]);
            } else {
                // Texts start on a word boundary, as readers expect of every value.
                if (out.size() % 2 != 0) out.push_back(0);
                Put32(out, at + 8, static_cast<std::uint32_t>(base + out.size()));
                out.insert(out.end(), e.text.begin(), e.text.end());
                out.push_back(0);
            }
        } else {
            Put32(out, at + 4, e.count);
            Put32(out, at + 8, e.value);
        }
        at += 12;
    }
    Put32(out, at, 0);  // no page after this one, yet
    if (out.size() % 2 != 0) out.push_back(0);
    return out;
}

}  // namespace

struct TiffRecording::Impl {
    std::string program;
    std::string path;
    int fd = -1;
    std::string target;    // Begin: the name the draft `path` takes at its first page
    OutputHold targetHeld;  // the file of that name, until it is replaced
    bool drafting = false;
    long pages = 0;
    std::chrono::system_clock::time_point first;
    std::uint64_t whole = 0;   // the file's length with every page whole
    std::uint64_t linkAt = 4;  // where the next page's offset goes: the header, then each last directory
    bool failed = false;       // from then on nothing more is written

    ~Impl() {
        // Removed while still held, so no other run can have taken it over.
        if (drafting) RemoveDraft(path);
        if (fd >= 0) CloseFile(fd);
    }

    // Back to the file as it was after the last whole page.
    void TakeBackThePage() {
        failed = true;
        std::string ignored;
        CutTo(fd, whole, ignored);
    }

    bool Fail(const std::string& what, std::string& error) {
        error = (target.empty() ? path : target) + ": " + what;
        return false;
    }
};

TiffRecording::TiffRecording(std::string program) : m_impl(std::make_unique<Impl>()) {
    m_impl->program = std::move(program);
}
TiffRecording::~TiffRecording() = default;

bool TiffRecording::Begin(const std::string& path, std::string& error) {
    Impl& d = *m_impl;
    if (!CheckOutputName(path, error)) return false;
    // The draft first, then the file of that name: a run that gave its draft
    // the name meanwhile is then found holding that file.
    const std::string draft = path + ".part";
    if (!Open(draft, error)) {
        if (error == draft + ": " + kInUseByAnotherRun) error = path + ": " + kInUseByAnotherRun;
        return false;
    }
    d.target = path;
    d.drafting = true;
    return d.targetHeld.HoldFile(path, error);
}

bool TiffRecording::Open(const std::string& path, std::string& error) {
    Impl& d = *m_impl;
    d.path = path;
    if (!OpenOutputFile(path, false, d.fd, error)) return false;
    // "II", 42, and no first page yet.
    const unsigned char header[8] = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::string why;
    if (!WriteAt(d.fd, 0, header, sizeof header, why)) {
        d.TakeBackThePage();
        return d.Fail("cannot start the TIFF file: " + why, error);
    }
    d.whole = sizeof header;
    return true;
}

bool TiffRecording::Add(const FrameBuffer& wbuf, const std::string& readout,
                        std::chrono::system_clock::time_point taken, std::string& error) {
    Impl& d = *m_impl;
    if (d.failed || d.fd < 0) return d.Fail("an earlier page failed", error);
    if (d.pages == 0) d.first = taken;
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(taken - d.first).count();

    // DateTime is local time, as TIFF writers have it; the description holds
    // the exact offset from the first page, which is what an analysis wants.
    const std::tm local = LocalTime(std::chrono::system_clock::to_time_t(taken));
    char dateTime[20];
    std::strftime(dateTime, sizeof dateTime, "%Y:%m:%d %H:%M:%S", &local);
    const std::string description =
        "frame=" + std::to_string(d.pages + 1) + " ms=" + std::to_string(ms) + " readout=\"" + readout + "\"";
    const std::string software = d.program + " " + OMBRIX_VERSION;

    std::vector<std::uint16_t> pixels(static_cast<std::size_t>(kFrameWidth * kFrameHeight));
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            pixels[static_cast<std::size_t>(y * kFrameWidth + x)] = FramePixel(wbuf, x, y);
    const auto stripBytes = static_cast<std::uint32_t>(pixels.size() * 2);
    const std::uint64_t base = d.whole;

    using E = Entry;
    const std::vector<E> entries = {
        E{kNewSubfileType, kLong, 1, 2, {}},  // one page of many
        E{kImageWidth, kLong, 1, static_cast<std::uint32_t>(kFrameWidth), {}},
        E{kImageLength, kLong, 1, static_cast<std::uint32_t>(kFrameHeight), {}},
        E{kBitsPerSample, kShort, 1, 16, {}},
        E{kCompression, kShort, 1, 1, {}},  // none
        E{kPhotometric, kShort, 1, 1, {}},  // 0 is black
        E{kImageDescription, kAscii, 0, 0, description},
        E{kStripOffsets, kLong, 1, static_cast<std::uint32_t>(base), {}},
        E{kSamplesPerPixel, kShort, 1, 1, {}},
        E{kRowsPerStrip, kLong, 1, static_cast<std::uint32_t>(kFrameHeight), {}},
        E{kStripByteCounts, kLong, 1, stripBytes, {}},
        E{kPlanarConfig, kShort, 1, 1, {}},
        E{kPageNumber, kShort, 2, static_cast<std::uint32_t>(d.pages & 0xFFFF), {}},  // of an unknown total
        E{kSoftware, kAscii, 0, 0, software},
        E{kDateTime, kAscii, 0, 0, dateTime},
        E{kSampleFormat, kShort, 1, 1, {}},  // unsigned
    };
    std::uint64_t directoryAt = 0;
    const std::vector<unsigned char> page = LayOutPage(base, pixels, entries, directoryAt);
    // Offsets in a TIFF are 32 bits.
    if (base + page.size() > 0xFFFFFFFFull) {
        d.failed = true;
        return d.Fail("cannot write a page: the file would pass 4 GiB, the most a TIFF can hold", error);
    }

    std::string why;
    if (!WriteAt(d.fd, base, page.data(), page.size(), why) ||
        !WriteAt(d.fd, d.linkAt, Le32(static_cast<std::uint32_t>(directoryAt)).data(), 4, why)) {
        d.TakeBackThePage();
        return d.Fail("cannot write a page: " + why, error);
    }
    d.whole = base + page.size();
    d.linkAt = directoryAt + 2 + 12 * entries.size();
    ++d.pages;
    if (d.drafting) {
        // Let go first: Windows replaces no file that is open.
        d.targetHeld.Release();
        if (!PutDraftInPlace(d.path, d.target, error)) {
            d.failed = true;
            return false;
        }
        d.drafting = false;
        d.path = d.target;
    }
    return true;
}
