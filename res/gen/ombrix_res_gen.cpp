// Draws the program's bitmaps and icon and writes them as the files committed under res/.
//
//   ombrix-res-gen <res-directory>
//
// The output depends only on this source (and libpng/zlib for the PNG streams), so running it again on an
// unchanged tree rewrites identical files.

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Alpha defaults to 255, so a three-value colour such as {255, 140, 0} is opaque; transparency has
// to be asked for with a fourth value.
struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    bool operator==(const Rgba&) const = default;
};

// A top-down raster; the writers flip it into the bottom-up order the BMP formats want.
struct Image {
    int w = 0, h = 0;
    // Row by row from the top, w * h entries. Neither form of at() checks its range, so callers
    // stay within 0..w-1 and 0..h-1.
    std::vector<Rgba> px;
    Image(int width, int height, Rgba fill) : w(width), h(height), px(std::size_t(width) * height, fill) {}
    Rgba& at(int x, int y) { return px[std::size_t(y) * w + x]; }
    const Rgba& at(int x, int y) const { return px[std::size_t(y) * w + x]; }
};

// Least significant byte first, as the BMP and ICO formats store numbers: 0x0102 becomes 02 01.
// Bits above the sixteenth are dropped.
void put16(Bytes& b, unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The classic 16-colour palette, in the order every 4-bit bitmap expects it.
constexpr std::array<Rgba, 16> kVga16 = {{
    {0, 0, 0},       {128, 0, 0},   {0, 128, 0},   {128, 128, 0},
    {0, 0, 128},     {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
    {0, 0, 255},     {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};

// 256 colours for the 8-bit icon images: the 16 above, a 6x6x6 cube, then a grey ramp.
std::vector<Rgba> palette256() {
    std::vector<Rgba> p(kVga16.begin(), kVga16.end());
    // The steps of 51 run from 0 to 255, giving 216 colours and 232 entries so far. The grey ramp
    // then fills the remaining 24, from 8 up to 238, so the table ends at exactly 256.
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51)});
    for (int i = 0; p.size() < 256; ++i) {
        auto v = std::uint8_t(8 + i * 10);
        p.push_back({v, v, v});
    }
    return p;
}

int nearest(const std::vector<Rgba>& pal, Rgba c) {
    int best = 0;
    long bestD = -1;
    for (std::size_t i = 0; i < pal.size(); ++i) {
        long dr = long(c.r) - pal[i].r, dg = long(c.g) - pal[i].g, db = long(c.b) - pal[i].b;
        // Squared distance with green weighted most and blue least. Only a strictly smaller
        // distance replaces the best, so on a tie the lowest index wins and the output stays
        // repeatable.
        long d = 3 * dr * dr + 4 * dg * dg + 2 * db * db;
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = int(i);
        }
    }
    return best;
}

// Rows are padded to a multiple of four bytes. For 38 pixels at 24 bits: 912 bits, (912 + 31) / 32
// = 29 words, 116 bytes, of which 114 hold pixels.
int rowBytes(int width, int bpp) { return ((width * bpp + 31) / 32) * 4; }

// BITMAPINFOHEADER; `heightField` is doubled for icon images (colour rows + mask rows).
void putInfoHeader(Bytes& b, int w, int heightField, int bpp, std::uint32_t imageSize) {
    // The header's own length, which also tells readers which header version follows.
    put32(b, 40);
    put32(b, std::uint32_t(w));
    put32(b, std::uint32_t(heightField));
    put16(b, 1);
    put16(b, unsigned(bpp));
    put32(b, 0);  // BI_RGB
    put32(b, imageSize);
    put32(b, 0);
    put32(b, 0);
    // Zero colours used means the full count for the bit depth, so a 4-bit image must carry 16
    // palette entries and an 8-bit one 256.
    put32(b, 0);
    put32(b, 0);
}

void putPalette(Bytes& b, const std::vector<Rgba>& pal) {
    for (const Rgba& c : pal) {
        // Palette entries are stored blue, green, red and a reserved zero, so alpha is not kept.
        b.push_back(c.b);
        b.push_back(c.g);
        b.push_back(c.r);
        b.push_back(0);
    }
}

// Colour rows, bottom-up, at 4, 8, 24 or 32 bits; palette images map each pixel to its nearest entry.
void putPixels(Bytes& b, const Image& img, int bpp, const std::vector<Rgba>& pal) {
    const int stride = rowBytes(img.w, bpp);
    for (int y = img.h - 1; y >= 0; --y) {
        // The zero fill is needed twice over: it sets the padding bytes, and the 4-bit case ORs
        // its two pixels into a byte that must start empty.
        Bytes row(std::size_t(stride), 0);
        for (int x = 0; x < img.w; ++x) {
            const Rgba& c = img.at(x, y);
            switch (bpp) {
            case 4: {
                // A pixel less than half opaque takes index 0, black. In an icon the mask marks
                // the same pixels transparent, and black there leaves the background unchanged.
                int i = c.a < 128 ? 0 : nearest(pal, c);
                // The left pixel of a pair goes into the high half of the byte: indexes 9 and 3
                // make 0x93.
                row[std::size_t(x / 2)] |= std::uint8_t(x % 2 ? i : i << 4);
                break;
            }
            case 8:
                row[std::size_t(x)] = std::uint8_t(c.a < 128 ? 0 : nearest(pal, c));
                break;
            case 24:
                row[std::size_t(x) * 3 + 0] = c.b;
                row[std::size_t(x) * 3 + 1] = c.g;
                row[std::size_t(x) * 3 + 2] = c.r;
                break;
            case 32:
                row[std::size_t(x) * 4 + 0] = c.b;
                row[std::size_t(x) * 4 + 1] = c.g;
                row[std::size_t(x) * 4 + 2] = c.r;
                // Alpha goes in beside colours that have not been multiplied by it, just as Image
                // holds them.
                row[std::size_t(x) * 4 + 3] = c.a;
                break;
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
}

Bytes bmpFile(const Image& img, int bpp) {
    std::vector<Rgba> pal;
    if (bpp == 4) pal.assign(kVga16.begin(), kVga16.end());
    const auto imageSize = std::uint32_t(rowBytes(img.w, bpp) * img.h);
    // Pixels start after the 14-byte file header, the 40-byte info header and the palette: at 54
    // for 24 bits, at 118 for 4 bits with its 16 entries.
    const auto offBits = std::uint32_t(14 + 40 + pal.size() * 4);
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    put32(b, offBits + imageSize);
    put32(b, 0);
    put32(b, offBits);
    putInfoHeader(b, img.w, img.h, bpp, imageSize);
    putPalette(b, pal);
    putPixels(b, img, bpp, pal);
    return b;
}

// One icon image in the BMP form: header, palette, colour rows, then the 1-bit transparency mask.
Bytes iconDib(const Image& img, int bpp) {
    std::vector<Rgba> pal;
    if (bpp == 4) pal.assign(kVga16.begin(), kVga16.end());
    if (bpp == 8) pal = palette256();
    const int maskStride = rowBytes(img.w, 1);
    // Counts both colour and mask rows; each mask row is padded to four bytes too, so a 16-pixel
    // icon uses 4 bytes per mask row rather than 2.
    const auto imageSize = std::uint32_t(rowBytes(img.w, bpp) * img.h + maskStride * img.h);
    Bytes b;
    putInfoHeader(b, img.w, img.h * 2, bpp, imageSize);
    putPalette(b, pal);
    putPixels(b, img, bpp, pal);
    // A set bit means transparent, with the leftmost pixel in the highest bit. The threshold and
    // the bottom-up order must match putPixels, or the mask would not line up with the colours.
    for (int y = img.h - 1; y >= 0; --y) {
        Bytes row(std::size_t(maskStride), 0);
        for (int x = 0; x < img.w; ++x)
            if (img.at(x, y).a < 128) row[std::size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return b;
}

void pngWrite(png_structp png, png_bytep data, png_size_t len) {
    // The pointer is the Bytes that pngFile registered with png_set_write_fn; libpng may deliver a
    // stream in many pieces, so each is appended.
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + len);
}
void pngFlush(png_structp) {}

Bytes pngFile(const Image& img) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // libpng reports an error by jumping back to this setjmp, which then returns nonzero and
    // enters the failure branch. The null tests come first because png_jmpbuf needs a valid png.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fprintf(stderr, "ombrix-res-gen: PNG encoding failed\n");
        std::exit(1);
    }
    png_set_write_fn(png, &out, pngWrite, pngFlush);
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, png_uint_32(img.w), png_uint_32(img.h), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t(img.w) * 4);
    // PNG rows go top-down in red, green, blue, alpha order, so neither the flip nor the byte swap
    // of the BMP writer applies here.
    for (int y = 0; y < img.h; ++y) {
        for (int x = 0; x < img.w; ++x) {
            const Rgba& c = img.at(x, y);
            row[std::size_t(x) * 4 + 0] = c.r;
            row[std::size_t(x) * 4 + 1] = c.g;
            row[std::size_t(x) * 4 + 2] = c.b;
            row[std::size_t(x) * 4 + 3] = c.a;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// ---- drawing ---------------------------------------------------------------------------------------

struct Pt {
    double x, y;
};

double segmentDistance(Pt p, Pt a, Pt b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    // Position of p's projection along the segment, 0 at a and 1 at b; clamping makes points
    // beyond an end measure to that end. With a (0,0), b (10,0) and p (13,4), t is 1.3, clamped to
    // 1, and the distance is 5. The two ends must differ, as the squared length is the divisor.
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

double polylineDistance(Pt p, const std::vector<Pt>& line) {
    // A line with fewer than two points has no segment and keeps this huge distance, so stroke
    // paints nothing for it.
    double d = 1e9;
    for (std::size_t i = 1; i < line.size(); ++i) d = std::min(d, segmentDistance(p, line[i - 1], line[i]));
    return d;
}

constexpr int kSub = 4;  // 4 x 4 samples per pixel: smooth edges without blurring the small marks

// Paints the colour `colourAt(x, y)` gives wherever `inside(x, y)` holds (pixel coordinates, y down),
// with partial coverage blended over what is already there.
template <class ColourAt, class Inside>
void shade(Image& img, ColourAt colourAt, Inside inside) {
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) {
            int hits = 0;
            for (int sy = 0; sy < kSub; ++sy)
                for (int sx = 0; sx < kSub; ++sx)
                    if (inside(x + (sx + 0.5) / kSub, y + (sy + 0.5) / kSub)) ++hits;
            if (hits == 0) continue;
            // The colour is taken once, at the pixel's centre; only the shape's edge is sampled 16
            // times.
            const Rgba colour = colourAt(x + 0.5, y + 0.5);
            const double cov = double(hits) / (kSub * kSub) * colour.a / 255.0;
            Rgba& d = img.at(x, y);
            const double dstA = d.a / 255.0;
            // Usual "over" blending on unmultiplied colours, hence the division by outA. Half
            // coverage by an opaque colour on a clear pixel gives alpha 128 and the full source
            // colour, so icon edges get no dark fringe. The colours painted here are opaque and
            // hits is above zero, so outA cannot be zero.
            const double outA = cov + dstA * (1 - cov);
            auto mix = [&](std::uint8_t src, std::uint8_t dst) {
                return std::uint8_t(std::lround((src * cov + dst * dstA * (1 - cov)) / outA));
            };
            d = {mix(colour.r, d.r), mix(colour.g, d.g), mix(colour.b, d.b),
                 std::uint8_t(std::lround(outA * 255))};
        }
}

template <class Inside>
void fill(Image& img, Rgba colour, Inside inside) {
    shade(img, [colour](double, double) { return colour; }, inside);
}

void stroke(Image& img, Rgba colour, const std::vector<Pt>& line, double halfWidth) {
    // Everything within halfWidth of the line is painted, which gives round ends and round joints.
    fill(img, colour, [&](double x, double y) { return polylineDistance({x, y}, line) <= halfWidth; });
}

constexpr Rgba kBeige{250, 235, 215};

Image portOpenMark() {
    Image img(38, 36, kBeige);
    const std::vector<Pt> tick{{9, 18}, {16, 26}, {30, 8}};
    std::vector<Pt> shadow;
    for (Pt p : tick) shadow.push_back({p.x + 2, p.y + 2});
    // The shadow goes first so that the tick, painted later, covers it where they overlap.
    stroke(img, {70, 55, 40}, shadow, 3.2);
    stroke(img, {255, 140, 0}, tick, 3.2);
    return img;
}

Image portClosedMark() {
    Image img(38, 36, kBeige);
    const std::vector<Pt> a{{10, 8}, {28, 28}}, b{{28, 8}, {10, 28}};
    // Both black bars are laid down before either grey one. Outlining and filling one bar at a
    // time would draw a black edge across the other at the crossing. The black shows 1.5 pixels
    // wide on each side, 4.4 less 2.9.
    stroke(img, {0, 0, 0}, a, 4.4);
    stroke(img, {0, 0, 0}, b, 4.4);
    stroke(img, {150, 150, 150}, a, 2.9);
    stroke(img, {150, 150, 150}, b, 2.9);
    return img;
}

// This red is exactly an entry of kVga16, so the 4-bit file loses nothing.
Image previewBlank() { return Image(80, 60, {255, 0, 0}); }

// False colours from dark blue through red to near-white, for t in [0, 1].
Rgba falseColour(double t) {
    static const std::array<Rgba, 6> stops{{
        {20, 20, 140}, {120, 20, 160}, {220, 30, 40}, {255, 130, 0}, {255, 220, 50}, {255, 250, 220},
    }};
    t = std::clamp(t, 0.0, 1.0) * (stops.size() - 1);
    // Capped at the last but one stop so that i + 1 exists: t = 1 scales to 5, giving i = 4 and f
    // = 1, the final colour. For t = 0.5 the scaled value is 2.5, halfway between stops 2 and 3,
    // which is {238, 80, 20}.
    const auto i = std::min<std::size_t>(std::size_t(t), stops.size() - 2);
    const double f = t - double(i);
    auto lerp = [&](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(a + (b - a) * f)); };
    return {lerp(stops[i].r, stops[i + 1].r), lerp(stops[i].g, stops[i + 1].g),
            lerp(stops[i].b, stops[i + 1].b)};
}

// The application icon: a dark camera body with a lens that shows a false-colour picture.
Image appIcon(int size) {
    // Starts fully transparent, and all measures are fractions of the size, so each size is drawn
    // afresh instead of scaled. Later shapes cover earlier ones: body, bump, rim, lens.
    Image img(size, size, {0, 0, 0, 0});
    const double s = size;
    const double m = s * 0.06, r = s * 0.16;
    auto inRoundedSquare = [&](double x, double y) {
        // The nearest point of an inner square whose sides lie m + r from the edges; being within
        // r of it rounds the corners. At size 100 that square spans 22 to 78: (50, 7) is 15 away
        // and inside, (7, 7) is about 21 away and outside.
        const double cx = std::clamp(x, m + r, s - m - r), cy = std::clamp(y, m + r, s - m - r);
        return std::hypot(x - cx, y - cy) <= r;
    };
    fill(img, {48, 52, 62}, inRoundedSquare);
    const double ox = s * 0.5, oy = s * 0.53, rim = s * 0.38, lens = s * 0.31;
    // Viewfinder bump in the top-right corner, so it reads as a camera even at 16 pixels.
    fill(img, {120, 125, 140}, [&](double x, double y) {
        return x >= s * 0.68 && x <= s * 0.84 && y >= s * 0.12 && y <= s * 0.22;
    });
    fill(img, {200, 202, 212}, [&](double x, double y) { return std::hypot(x - ox, y - oy) <= rim; });
    // A bright spot off-centre in the lens, like the one the simulated board shows.
    shade(
        img,
        [&](double x, double y) {
            // The value is 1 at the bright spot and falls with distance. At the far edge of the
            // lens it drops slightly below 0, which falseColour clamps to its darkest stop.
            return falseColour(1.0 - std::hypot(x - (ox - s * 0.05), y - (oy - s * 0.05)) / lens * 0.85);
        },
        [&](double x, double y) { return std::hypot(x - ox, y - oy) <= lens; });
    return img;
}

Bytes icoFile() {
    struct Entry {
        int size, bpp;
        Bytes data;
    };
    std::vector<Entry> entries;
    for (int bpp : {4, 8, 32})
        for (int size : {16, 24, 32, 48}) entries.push_back({size, bpp, iconDib(appIcon(size), bpp)});
    // The largest image is stored as a PNG stream, far smaller than its uncompressed bitmap.
    entries.push_back({256, 32, pngFile(appIcon(256))});

    Bytes b;
    put16(b, 0);
    put16(b, 1);  // icon
    put16(b, unsigned(entries.size()));
    // Image data begins after the 6-byte header and one 16-byte directory entry per image: with 13
    // images, at 214.
    std::uint32_t offset = 6 + 16 * std::uint32_t(entries.size());
    for (const Entry& e : entries) {
        // Width and height have one byte each, so 256 is written as 0, which the format reads as
        // 256.
        b.push_back(std::uint8_t(e.size == 256 ? 0 : e.size));
        b.push_back(std::uint8_t(e.size == 256 ? 0 : e.size));
        // The colour count is also a single byte; 0 stands for 256 colours or more.
        b.push_back(std::uint8_t(e.bpp == 4 ? 16 : 0));
        b.push_back(0);
        put16(b, 1);
        put16(b, unsigned(e.bpp));
        put32(b, std::uint32_t(e.data.size()));
        put32(b, offset);
        offset += std::uint32_t(e.data.size());
    }
    // Must follow the same order as the directory loop, since the offsets were summed in that
    // order.
    for (const Entry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
    return b;
}

bool writeFile(const std::filesystem::path& path, const Bytes& data) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    out.close();
    // Checked once, after close: a failed open, write or final flush all leave the stream in a
    // failed state.
    if (!out) {
        std::fprintf(stderr, "ombrix-res-gen: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ombrix-res-gen <res-directory>\n");
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    bool ok = writeFile(dir / "port_open.bmp", bmpFile(portOpenMark(), 24));
    // The write stands to the left of && ok, so a failure does not stop the remaining files from
    // being attempted.
    ok = writeFile(dir / "port_closed.bmp", bmpFile(portClosedMark(), 24)) && ok;
    ok = writeFile(dir / "preview_blank.bmp", bmpFile(previewBlank(), 4)) && ok;
    ok = writeFile(dir / "ombrix.ico", icoFile()) && ok;
    // Drawn by the same appIcon as the images in the .ico, so both show one picture; writeFile
    // creates the icons directory when needed.
    for (int size : {16, 24, 32, 48, 256})
        ok = writeFile(dir / "icons" / ("ombrix-" + std::to_string(size) + ".png"), pngFile(appIcon(size))) && ok;
    return ok ? 0 : 1;
}
