// Checks the built-in resources: bitmaps and icon as decoded files, the dialog templates, the strings.

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "res/Resources.h"
#include "res/resource.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two bytes, low byte first: 0x28, 0x00 gives 40. Nothing here checks the range, so callers
// must know that at + 1 is inside the span before they call; each reader below tests the size
// first.
unsigned le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | unsigned(b[at + 1]) << 8; }
// The low half comes first, then the high half shifted up by 16, so four bytes from at must be in
// range.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// A small reader of uncompressed .bmp files, the only kind the program carries.
struct Bmp {
    int width = 0, height = 0, bpp = 0;
    std::vector<Rgb> pixels;  // top row first
    // No bounds check: x and y must lie inside the picture, and y = 0 is the top row whatever the
    // order in the file.
    Rgb at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }

    // Gives nullopt for whatever it does not handle, so a test needs just one ASSERT_TRUE before
    // it looks at pixels.
    static std::optional<Bmp> decode(std::span<const std::uint8_t> f) {
        // The size test stands first because the reads after it go as far as byte 53: a 14-byte
        // file header plus the 40-byte info header. The length recorded in the file must also
        // equal the real one, so a cut or padded file is refused.
        if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || le32(f, 2) != f.size() || le32(f, 14) != 40)
            return std::nullopt;
        Bmp bmp;
        bmp.width = int(le32(f, 18));
        // The height is signed in the format: a positive one means the bottom row is stored first,
        // a negative one the top row. The check below refuses the negative kind, so the row flip
        // in the loop can be unconditional.
        const auto rawHeight = std::int32_t(le32(f, 22));
        bmp.height = rawHeight;
        bmp.bpp = int(le16(f, 28));
        if (rawHeight <= 0 || le32(f, 30) != 0 || (bmp.bpp != 4 && bmp.bpp != 24)) return std::nullopt;
        const std::size_t paletteAt = 54, bitsAt = le32(f, 10);
        // Rows are padded to whole 4-byte words. A 38-pixel row at 24 bits is 912 bits: (912 + 31)
        // / 32 = 29 words, so 116 bytes for 114 bytes of colour. An 80-pixel row at 4 bits takes
        // exactly 40.
        const std::size_t stride = ((std::size_t(bmp.width) * bmp.bpp + 31) / 32) * 4;
        if (bitsAt + stride * bmp.height > f.size()) return std::nullopt;
        for (int y = 0; y < bmp.height; ++y) {
            // Turns the stored order over: with 36 rows, y = 0 reads stored row 35, so pixels
            // fills from the top down as at() expects.
            const std::size_t row = bitsAt + stride * std::size_t(bmp.height - 1 - y);
            for (int x = 0; x < bmp.width; ++x) {
                if (bmp.bpp == 24) {
                    const std::size_t p = row + std::size_t(x) * 3;
                    // Bytes are stored blue, green, red, hence the reversed indexes.
                    bmp.pixels.push_back({f[p + 2], f[p + 1], f[p]});
                } else {
                    // Two pixels share a byte, the left one in the high half: x = 0 takes two >> 4
                    // and x = 1 takes two & 0xF.
                    const std::uint8_t two = f[row + std::size_t(x) / 2];
                    const std::size_t e = paletteAt + 4 * std::size_t(x % 2 ? two & 0xF : two >> 4);
                    // A palette entry is four bytes and must end before the pixel data begins; an
                    // index past a short palette would otherwise read pixels as colours.
                    if (e + 4 > bitsAt) return std::nullopt;
                    bmp.pixels.push_back({f[e + 2], f[e + 1], f[e]});
                }
            }
        }
        return bmp;
    }
};

// data is a view into the icon file's bytes, not a copy, so those bytes must outlive the
// IconImage.
struct IconImage {
    int size, bpp;
    std::span<const std::uint8_t> data;
};

// Stops quietly at the first entry that does not fit and returns those before it. A caller that
// needs them all must compare the result's size with the expected count.
std::vector<IconImage> iconDirectory(std::span<const std::uint8_t> f) {
    std::vector<IconImage> images;
    if (f.size() < 6 || le16(f, 0) != 0 || le16(f, 2) != 1) return images;
    const unsigned count = le16(f, 4);
    // Each entry takes 16 bytes after the 6-byte header, and the loop goes on only while the whole
    // entry is inside the file: 13 entries need 214 bytes.
    for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= f.size(); ++i) {
        const std::size_t e = 6 + 16 * i;
        const std::size_t bytes = le32(f, e + 8), offset = le32(f, e + 12);
        if (offset + bytes > f.size()) break;
        // The width has a single byte in the entry, so 256 is written as 0.
        images.push_back({f[e] == 0 ? 256 : f[e], int(le16(f, e + 6)), f.subspan(offset, bytes)});
    }
    return images;
}

bool isPng(std::span<const std::uint8_t> d) {
    static const std::uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return d.size() >= 8 && std::equal(sig, sig + 8, d.begin());
}

// RGBA pixels of a PNG stream, with its width; empty when it does not decode.
std::pair<int, Bytes> decodePng(std::span<const std::uint8_t> d) {
    png_image img{};
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&img, d.data(), d.size())) return {};
    // The format must be chosen after the header is read and before PNG_IMAGE_SIZE, which depends
    // on it: 256 x 256 in RGBA needs 262144 bytes.
    img.format = PNG_FORMAT_RGBA;
    Bytes out(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return {};
    // Only the width is handed back, so a picture that is not square counts as a failure.
    if (img.width != img.height) return {};
    return {int(img.width), out};
}

// A file that cannot be opened gives an empty result, not an error; the comparison with the
// expected bytes then shows it.
Bytes readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr Rgb kBeige{250, 235, 215};

TEST(Bitmaps, DecodeToTheirSizesAndDepths) {
    struct Case {
        int id, width, height, bpp;
    };
    for (const Case c : {Case{IDB_PORT_OPEN, 38, 36, 24}, Case{IDB_PORT_CLOSED, 38, 36, 24},
                         Case{IDB_PREVIEW_BLANK, 80, 60, 4}}) {
        SCOPED_TRACE(c.id);
        const auto bmp = Bmp::decode(res::FindBitmap(c.id));
        ASSERT_TRUE(bmp);
        EXPECT_EQ(bmp->width, c.width);
        EXPECT_EQ(bmp->height, c.height);
        EXPECT_EQ(bmp->bpp, c.bpp);
    }
    EXPECT_TRUE(res::FindBitmap(IDR_MAIN_ICON).empty());
}

TEST(Bitmaps, PreviewFieldIsRedEverywhere) {
    const auto bmp = Bmp::decode(res::FindBitmap(IDB_PREVIEW_BLANK));
    ASSERT_TRUE(bmp);
    ASSERT_EQ(bmp->pixels.size(), 80u * 60u);
    // ASSERT rather than EXPECT: a wrong picture stops at its first bad pixel instead of reporting
    // up to 4800.
    for (std::size_t i = 0; i < bmp->pixels.size(); ++i) ASSERT_EQ(bmp->pixels[i], (Rgb{255, 0, 0})) << i;
}

TEST(Bitmaps, MarksAreDrawnOnBeige) {
    struct Case {
        int id;
        bool (*isInk)(Rgb);  // the mark's main colour
        bool (*isEdge)(Rgb); // its shadow or outline
    };
    // The ranges leave the background out of both counts: beige has r = 250 but g = 235, too green
    // for the first ink, and its unequal channels keep it from passing as grey.
    const Case cases[] = {
        {IDB_PORT_OPEN, [](Rgb c) { return c.r > 230 && c.g > 110 && c.g < 170 && c.b < 40; },
         [](Rgb c) { return c.r < 100 && c.g < 100 && c.b < 100; }},
        {IDB_PORT_CLOSED, [](Rgb c) { return c.r == c.g && c.g == c.b && c.r > 110 && c.r < 200; },
         [](Rgb c) { return c == Rgb{0, 0, 0}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto bmp = Bmp::decode(res::FindBitmap(c.id));
        ASSERT_TRUE(bmp);
        for (auto [x, y] : {std::pair{0, 0}, {37, 0}, {0, 35}, {37, 35}}) EXPECT_EQ(bmp->at(x, y), kBeige);
        int ink = 0, edge = 0;
        for (Rgb p : bmp->pixels) {
            ink += c.isInk(p);
            edge += c.isEdge(p);
        }
        // Lower bounds, not exact counts, so small changes to the drawing still pass while a
        // missing mark fails.
        EXPECT_GT(ink, 60);
        EXPECT_GT(edge, 30);
    }
}

TEST(Icon, DirectoryListsEverySizeAndDepth) {
    const auto ico = res::FindIcon(IDR_MAIN_ICON);
    // A file too short for its header counts as 0 entries, which fails here instead of reading
    // past the end.
    ASSERT_EQ(ico.size() >= 6 ? le16(ico, 4) : 0u, 13u);
    const auto images = iconDirectory(ico);
    ASSERT_EQ(images.size(), 13u);

    // A multiset, so an image listed twice is noticed. One 256-pixel image and three depths of
    // four sizes make the 13.
    std::multiset<std::pair<int, int>> expected{{256, 32}}, seen;
    for (int bpp : {4, 8, 32})
        for (int size : {16, 24, 32, 48}) expected.insert({size, bpp});
    for (const IconImage& im : images) {
        SCOPED_TRACE(::testing::Message() << im.size << "px " << im.bpp << "bpp");
        seen.insert({im.size, im.bpp});
        if (im.size == 256) {
            ASSERT_TRUE(isPng(im.data));
            const auto [width, rgba] = decodePng(im.data);
            EXPECT_EQ(width, 256);
        } else {
            // Colour rows plus the mask rows: the header's height is twice the image's.
            ASSERT_GE(im.data.size(), 40u);
            EXPECT_EQ(le32(im.data, 0), 40u);
            EXPECT_EQ(le32(im.data, 4), std::uint32_t(im.size));
            EXPECT_EQ(le32(im.data, 8), std::uint32_t(2 * im.size));
            EXPECT_EQ(le16(im.data, 14), unsigned(im.bpp));
            const std::size_t palette = im.bpp <= 8 ? 4u << im.bpp : 0;
            // For 24 pixels at 4 bits, a row is 96 bits or 12 bytes, so colour is 288; the one-bit
            // mask pads to 4 bytes a row, 96 in all. With the 64-byte palette and 40-byte header
            // the image must be 488 bytes.
            const std::size_t colour = std::size_t((im.size * im.bpp + 31) / 32 * 4 * im.size);
            const std::size_t mask = std::size_t((im.size + 31) / 32 * 4 * im.size);
            EXPECT_EQ(im.data.size(), 40 + palette + colour + mask);
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(res::FindIcon(IDB_PORT_OPEN).empty());
}

// The committed files are what the generator draws today, so nobody edits them by hand and forgets it.
TEST(Generator, CommittedFilesMatchItsOutput) {
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::path(::testing::TempDir()) / ("ombrix-res-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const std::string cmd = std::string("'") + OMBRIX_RES_GEN + "' '" + dir.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

    for (auto [id, file] : {std::pair{IDB_PORT_OPEN, "port_open.bmp"}, {IDB_PORT_CLOSED, "port_closed.bmp"},
                            {IDB_PREVIEW_BLANK, "preview_blank.bmp"}}) {
        const auto built = res::FindBitmap(id);
        EXPECT_EQ(readFile(dir / file), Bytes(built.begin(), built.end())) << file;
    }
    // PNG streams may differ by compressor version, so those are compared as pixels.
    const Bytes ico = readFile(dir / "ombrix.ico");
    // The entries of fresh point into ico, which is why the file's bytes are held in a named
    // variable until the test ends.
    const auto fresh = iconDirectory(ico), built = iconDirectory(res::FindIcon(IDR_MAIN_ICON));
    ASSERT_EQ(fresh.size(), built.size());
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(fresh[i].size, built[i].size);
        if (isPng(fresh[i].data))
            EXPECT_EQ(decodePng(fresh[i].data), decodePng(built[i].data));
        else
            EXPECT_TRUE(std::ranges::equal(fresh[i].data, built[i].data));
    }
    for (int size : {16, 24, 32, 48, 256}) {
        const std::string name = "icons/ombrix-" + std::to_string(size) + ".png";
        const Bytes committed = readFile(std::filesystem::path(OMBRIX_RES_DIR) / name);
        const auto [width, rgba] = decodePng(committed);
        // Two failed decodes would compare equal, both being width 0 and no pixels; this check on
        // the width catches that case.
        EXPECT_EQ(width, size) << name;
        EXPECT_EQ(decodePng(readFile(dir / name)), std::pair(width, rgba)) << name;
    }
    // Reached after EXPECT failures but not after a failed ASSERT, which leaves the generated
    // files in place.
    std::filesystem::remove_all(dir);
}

TEST(Dialogs, MainTemplateListsTheControlsInTabOrder) {
    const res::DialogTemplate* d = res::FindDialog(IDD_MAIN_DIALOG);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "Ombrix");
    EXPECT_EQ(std::vector({d->x, d->y, d->cx, d->cy}), std::vector({0, 0, 585, 364}));
    EXPECT_EQ(d->style, std::uint32_t(res::kCaption | res::kSysMenu | res::kSizingBorder | res::kVisible |
                                      res::kAppWindow));

    using K = res::ControlKind;
    struct Want {
        int id;
        K kind;
        int x, y;
    };
    const std::vector<Want> want{
        {1, K::DefPushButton, 209, 343},    {2, K::PushButton, 528, 343},
        {IDC_OPEN_PORT, K::PushButton, 41, 41},         {-1, K::StaticText, 45, 23},
        {IDC_CLOSE_PORT, K::PushButton, 42, 74},        {IDC_STATUS, K::Edit, 176, 59},
        {IDC_PORT_STATE, K::StaticBitmap, 121, 59},     {IDC_PORT_NUMBER, K::ComboBox, 107, 23},
        {IDC_START_PREVIEW, K::PushButton, 41, 137},    {IDC_STOP_PREVIEW, K::PushButton, 42, 176},
        {IDC_PREVIEW, K::StaticBitmap, 125, 121},       {IDC_MINMAX, K::StaticText, 206, 18},
    };
    // Must stop the test on a mismatch: the loop and the fixed indexes after it read controls by
    // position.
    ASSERT_EQ(d->controls.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        const res::ControlTemplate& c = d->controls[i];
        EXPECT_EQ(c.id, want[i].id);
        EXPECT_EQ(c.kind, want[i].kind);
        EXPECT_EQ(std::pair(c.x, c.y), std::pair(want[i].x, want[i].y));
        // Only the buttons, the status line and the port box take the focus.
        const bool focusable = c.kind == K::PushButton || c.kind == K::DefPushButton || c.kind == K::Edit ||
                               c.kind == K::ComboBox;
        // Checked both ways: a focusable control without the tab stop fails, and so does a label
        // or picture that has it.
        EXPECT_EQ((c.style & res::kTabStop) != 0, focusable);
    }
    // The edit field of the port box must not scroll, and Enter in the status line must reach OK.
    EXPECT_EQ(d->controls[7].style & res::kAutoHScroll, 0u);
    EXPECT_EQ(d->controls[5].style & (res::kWantReturn | res::kReadOnly), 0u);
    EXPECT_EQ(d->controls[6].resourceId, IDB_PORT_CLOSED);
    EXPECT_EQ(d->controls[10].resourceId, IDB_PREVIEW_BLANK);
}

TEST(Dialogs, AboutTemplateAndStrings) {
    const res::DialogTemplate* d = res::FindDialog(IDD_ABOUT_DIALOG);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->caption, "About Ombrix");
    // Masks two bits and expects one: the frame must be modal and kVisible must be absent.
    EXPECT_EQ(d->style & (res::kModalFrame | res::kVisible), std::uint32_t(res::kModalFrame));
    ASSERT_EQ(d->controls.size(), 4u);
    EXPECT_EQ(d->controls[0].kind, res::ControlKind::StaticIcon);
    EXPECT_EQ(d->controls[0].resourceId, IDR_MAIN_ICON);
    EXPECT_STREQ(d->controls[1].text, "Ombrix, Version 1.0");
    EXPECT_NE(d->controls[1].style & res::kNoPrefix, 0u);
    EXPECT_EQ(d->controls[3].id, 1);
    EXPECT_EQ(d->controls[3].kind, res::ControlKind::DefPushButton);
    EXPECT_EQ(res::FindDialog(IDD_MAIN_DIALOG + 1), nullptr);

    EXPECT_STREQ(res::FindString(IDS_ABOUT_MENU), "&About Ombrix...");
    EXPECT_STREQ(res::FindString(IDS_SAVE_FRAME_MENU), "Save &Frame...");
    EXPECT_EQ(res::FindString(57344), nullptr);  // no application title: the executable's name is used
}

}  // namespace
