// The renderer: range, scale, colour map and the read-out text.
#include "camera/Render.h"

#include <gtest/gtest.h>

#include "tests/camera/independent_render.h"
#include "tools/board/SimBoard.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Checks the range RenderFrame returns and the colour of each pixel it paints. Frames come from
// two sources: FrameOf computes them from a function of x and y, two header words and then the
// pixels on each line, with expectations written out beside them; MakeBoardFrame gives moving
// ones, compared with render_test::Expected. The table cases are painted into a GuardedImage for
// several row layouts and into a plain RgbImage. The colour map has tests of its own, because the
// rendering tests take their expected colours from it.
FrameBuffer FrameOf(const std::function<std::uint16_t(int x, int y)>& value,
                    std::uint16_t header0 = 0, std::uint16_t header1 = 0) {
    FrameBuffer f{};
    for (int y = 0; y < kFrameHeight; ++y) {
        f[static_cast<std::size_t>(y * 82)] = header0;
        f[static_cast<std::size_t>(y * 82 + 1)] = header1;
        for (int x = 0; x < kFrameWidth; ++x) f[static_cast<std::size_t>(y * 82 + 2 + x)] = value(x, y);
    }
    return f;
}

// A 24-bit image laid out as a DIB section may be: rows longer than their
// pixels, bottom-up (a negative pitch), with bytes around it. Every byte
// starts as a grey no map entry has (59, odd and below 128), so a pixel left
// out, or a byte written beyond the pixels, shows.
class GuardedImage {
public:
    static constexpr unsigned char kUnwritten = 59;
    // The sign of the pitch gives only the direction of the rows, so the size uses its absolute
    // value. A pitch of 256 takes 2 * 64 + 256 * 60 = 15488 bytes.
    explicit GuardedImage(int pitch) : m_pitch(pitch), m_bytes(kGuard * 2 + static_cast<std::size_t>(std::abs(pitch)) * kFrameHeight, kUnwritten) {}

    // Points at the top row of the picture, which is the last row in memory when the pitch is
    // negative; adding the pitch then steps back towards the start of the buffer.
    void* GetBits() { return &m_bytes[Offset(0, 0)]; }
    int GetPitch() const { return m_pitch; }
    Rgb GetPixel(int x, int y) const {
        const unsigned char* p = &m_bytes[Offset(x, y)];
        // The bytes lie blue, green, red, as in a 24-bit DIB, so red is read from the third.
        return Rgb{p[2], p[1], p[0]};
    }
    // Bytes that are no pixel's and were written.
    int WrittenOutside() const {
        // Marks the three bytes of each pixel through the same Offset that GetPixel uses. What
        // stays unmarked is the guards and the row tails, and those must still hold kUnwritten.
        std::vector<bool> pixel(m_bytes.size(), false);
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                for (int i = 0; i < 3; ++i) pixel[Offset(x, y) + static_cast<std::size_t>(i)] = true;
        int written = 0;
        for (std::size_t i = 0; i < m_bytes.size(); ++i) written += !pixel[i] && m_bytes[i] != kUnwritten;
        return written;
    }

private:
    static constexpr std::size_t kGuard = 64;
    std::size_t Offset(int x, int y) const {
        // Distance from the first guard to row 0. With a pitch of -244 it is 244 * 59 = 14396, so
        // row 0 starts at byte 14460 and row 59 comes down to byte 64, just after the guard.
        const std::ptrdiff_t top = m_pitch > 0 ? 0 : -static_cast<std::ptrdiff_t>(m_pitch) * (kFrameHeight - 1);
        // The sum stays signed until it is complete, because y times a negative pitch is below
        // zero.
        return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kGuard) + top + std::ptrdiff_t{y} * m_pitch + 3 * x);
    }
    int m_pitch;
    std::vector<unsigned char> m_bytes;
};

// These four are entries 0, 127, 255 and 254 of the fixed map; TabledEntries holds the map to the
// same values.
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kTopYellow{255, 255, 24};
// The maximum can miss entry 255. For a range of 25 the scale 255.0 / 25 is stored slightly below
// 10.2, and 25 times it comes out just under 255, which truncates to 254.
constexpr Rgb kEntry254{255, 253, 235};

struct FrameCase {
    const char* name;
    std::function<std::uint16_t(int, int)> value;
    int maximum;
    int minimum;
    // The colour every pixel must show, given its value.
    std::function<Rgb(std::uint16_t)> colourOf;
};

const std::vector<FrameCase>& FrameCases() {
    // Expected values follow from a range that starts at maximum 0 and minimum 16383. For 500 and
    // 755 the scale is 255 / 255 = 1, so 755 takes entry 255. A frame of one value up to 16383 has
    // no range and takes entry 0, while a frame of 16384 throughout keeps the start minimum, has
    // range 1 and takes entry 255.
    static const std::vector<FrameCase> cases = {
        {"one_755_among_500s", [](int x, int y) -> std::uint16_t { return x == 17 && y == 23 ? 755 : 500; },
         755, 500, [](std::uint16_t v) { return v == 755 ? kTopYellow : kWhite; }},
        {"all_zeros", [](int, int) -> std::uint16_t { return 0; }, 0, 0,
         [](std::uint16_t) { return kWhite; }},
        {"one_value_no_range", [](int, int) -> std::uint16_t { return 7777; }, 7777, 7777,
         [](std::uint16_t) { return kWhite; }},
        // Range 2 above the start minimum: 16384 lands on 127.5, truncated to
        // the black entry 127, well above entry 0.
        {"all_above_16383", [](int x, int y) -> std::uint16_t { return (x + y) % 2 ? 16385 : 16384; },
         16385, 16383, [](std::uint16_t v) { return v == 16385 ? kTopYellow : kBlack; }},
        {"range_3", [](int x, int) -> std::uint16_t { return static_cast<std::uint16_t>(1000 + x % 4); },
         1003, 1000,
         [](std::uint16_t v) {
             // Range 3 gives 255 / 3 = 85 entries a step, so 1002 lands on 2 * 85 = 170.
             const int entry[] = {0, 85, 170, 255};
             return kFixedColourMap[entry[v - 1000]];
         }},
        {"range_25_max_maps_to_254",
         [](int x, int y) -> std::uint16_t { return (x * 7 + y) % 3 == 0 ? 125 : 100; }, 125, 100,
         [](std::uint16_t v) { return v == 125 ? kEntry254 : kWhite; }},
        {"all_16384", [](int, int) -> std::uint16_t { return 16384; }, 16384, 16383,
         [](std::uint16_t) { return kTopYellow; }},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class RenderCase : public ::testing::TestWithParam<FrameCase> {};

TEST_P(RenderCase, RangeAndEveryPixel) {
    const FrameCase& c = GetParam();
    const FrameBuffer wbuf = FrameOf(c.value);
    // Packed rows as the plain image has them, rows with a tail, and bottom-up rows.
    for (const int pitch : {3 * kFrameWidth, 3 * kFrameWidth + 16, -(3 * kFrameWidth + 4)}) {
        // A fresh image for each pitch, so that pixels left by the previous round cannot hide one
        // that was not painted.
        GuardedImage pic(pitch);
        const MinMax mm = RenderFrame(wbuf, pic, kFixedColourMap);
        EXPECT_EQ(mm.maximum, c.maximum) << pitch;
        EXPECT_EQ(mm.minimum, c.minimum) << pitch;
        EXPECT_EQ(pic.WrittenOutside(), 0) << pitch;
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                ASSERT_EQ(pic.GetPixel(x, y), c.colourOf(c.value(x, y))) << "pitch " << pitch << " at " << x << "," << y;
    }
    RgbImage plain;
    RenderFrame(wbuf, plain, kFixedColourMap);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) ASSERT_EQ(plain.GetPixel(x, y), c.colourOf(c.value(x, y))) << x << "," << y;
}

TEST_P(RenderCase, HeaderWordsChangeNothing) {
    const FrameCase& c = GetParam();
    RgbImage plain;
    const MinMax plainMm = RenderFrame(FrameOf(c.value), plain, kFixedColourMap);
    // Read as pixels, 0xFFFF would raise the maximum of each case in the table, and a 0 or 1 would
    // lower most of the minimums; either would shift the colours too.
    const std::uint16_t headers[][2] = {{0xFFFF, 0xFFFF}, {0, 0xFFFF}, {0x3FFF, 1}, {0xBEEF, 0x0102}};
    for (const auto& h : headers) {
        RgbImage pic;
        const MinMax mm = RenderFrame(FrameOf(c.value, h[0], h[1]), pic, kFixedColourMap);
        EXPECT_EQ(mm.maximum, plainMm.maximum) << h[0] << "/" << h[1];
        EXPECT_EQ(mm.minimum, plainMm.minimum) << h[0] << "/" << h[1];
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x) ASSERT_EQ(pic.GetPixel(x, y), plain.GetPixel(x, y));
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, RenderCase, ::testing::ValuesIn(FrameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Whole moving frames of the board, against the picture worked out apart.
TEST(Render, BoardFramesMatchAnIndependentRendering) {
    BoardOptions options;
    for (const BoardFault fault : {BoardFault::None, BoardFault::HeaderWords, BoardFault::HighValues}) {
        options.fault = fault;
        for (std::uint64_t index : {0u, 1u, 17u, 400u}) {
            const FrameBuffer wbuf = MakeBoardFrame(index, options);
            const render_test::Picture want = render_test::Expected(wbuf);
            RgbImage pic;
            const MinMax mm = RenderFrame(wbuf, pic, kFixedColourMap);
            ASSERT_EQ(mm.maximum, want.maximum) << index;
            ASSERT_EQ(mm.minimum, want.minimum) << index;
            // Without a range each pixel would take entry 0, and the comparison below would say
            // nothing about the scaling.
            ASSERT_LT(want.minimum, want.maximum) << "a moving frame has a range";
            for (int y = 0; y < kFrameHeight; ++y)
                for (int x = 0; x < kFrameWidth; ++x)
                    ASSERT_EQ(pic.GetPixel(x, y), want.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                        << BoardFaultName(fault) << " frame " << index << " at " << x << "," << y;
        }
    }
}

struct MapEntry {
    int index;
    Rgb colour;
};

// Besides the two ends, the entries include both sides of the places where neighbours change
// character: 63 and 64, 127 and 128, 254 and 255.
TEST(ColourMap, TabledEntries) {
    const MapEntry entries[] = {
        {0, {255, 255, 255}},   {1, {253, 253, 253}},   {63, {129, 129, 129}}, {64, {126, 126, 126}},
        {100, {54, 54, 54}},    {127, {0, 0, 0}},       {128, {0, 0, 9}},      {135, {14, 0, 60}},
        {144, {36, 0, 120}},    {152, {76, 1, 128}},    {176, {189, 10, 137}}, {199, {231, 81, 32}},
        {208, {239, 112, 12}},  {231, {251, 196, 21}},  {240, {255, 227, 39}}, {254, {255, 253, 235}},
        {255, {255, 255, 24}},
    };
    for (const MapEntry& e : entries) EXPECT_EQ(kFixedColourMap[e.index], e.colour) << e.index;
}

TEST(ColourMap, GreysFallByTwoWithOneStepOfThree) {
    // 126 steps of 2 and one of 3 make 255, which takes the greys from white at entry 0 to black
    // at entry 127.
    for (int i = 1; i < 128; ++i) {
        const Rgb a = kFixedColourMap[i - 1], b = kFixedColourMap[i];
        ASSERT_EQ(b.r, b.g) << i;
        ASSERT_EQ(b.g, b.b) << i;
        EXPECT_EQ(a.r - b.r, i == 64 ? 3 : 2) << i;
    }
}

// Another map, passed as a value, paints with its own entries: the range,
// the stretch and the truncation stay the renderer's. Only the low byte of
// each component counts, as in the fixed table.
TEST(ColourMap, ASecondMapPaintsItsOwnEntries) {
    std::int32_t ramp[256][3];
    for (int i = 0; i < 256; ++i) {
        ramp[i][0] = i;
        ramp[i][1] = 255 - i;
        // Division binds tighter than the bitwise or, so entry 255 is 0x100 | 127 = 383, and its
        // low byte gives the 127 expected below.
        ramp[i][2] = 0x100 | i / 2;
    }
    const ColourMap map(ramp);
    EXPECT_EQ(map[0], (Rgb{0, 255, 0}));
    EXPECT_EQ(map[255], (Rgb{255, 0, 127}));

    // Range 3: the values take entries 0, 85, 170 and 255.
    const FrameBuffer steps = FrameOf([](int x, int) { return static_cast<std::uint16_t>(1000 + x % 4); });
    // Taken from the ramp by hand: entry 85 is red 85, green 255 - 85 = 170 and blue 85 / 2 = 42.
    const Rgb want[] = {{0, 255, 0}, {85, 170, 42}, {170, 85, 85}, {255, 0, 127}};
    GuardedImage pic(3 * kFrameWidth);
    const MinMax mm = RenderFrame(steps, pic, map);
    EXPECT_EQ(mm.maximum, 1003);
    EXPECT_EQ(mm.minimum, 1000);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) ASSERT_EQ(pic.GetPixel(x, y), want[x % 4]) << x << "," << y;

    // Moving frames, against the picture worked out apart with the same map.
    for (std::uint64_t index : {0u, 17u}) {
        const FrameBuffer wbuf = MakeBoardFrame(index, BoardOptions{});
        const render_test::Picture expected = render_test::Expected(wbuf, map);
        RgbImage shown;
        RenderFrame(wbuf, shown, map);
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x)
                ASSERT_EQ(shown.GetPixel(x, y), expected.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)])
                    << "frame " << index << " at " << x << "," << y;
    }
}

TEST(ReadOut, Format) {
    EXPECT_EQ(FormatMinMax({755, 500}), "Max= 755, Min= 500");
    EXPECT_EQ(FormatMinMax({0, 0}), "Max= 0, Min= 0");
    // The largest 16-bit value beside the start minimum, as a frame with no pixel below 16383
    // would report it.
    EXPECT_EQ(FormatMinMax({65535, 16383}), "Max= 65535, Min= 16383");
}

}  // namespace
