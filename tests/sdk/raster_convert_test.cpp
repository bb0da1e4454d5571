// Conversion of non-24-bit rasters to 24-bit blue-green-red rows for the engines.
#include <gtest/gtest.h>

#include <vector>

#include "sdk/FaceSDK_RasterConvert.h"
#include "toolkit/TrackedHeap.h"

namespace {

// Palette: index i → red i*5, green i*10, blue i*15 (0xAARRGGBB).
std::vector<std::uint32_t> TestPalette(int n) {
    std::vector<std::uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(0xFF000000u | (std::uint32_t(i * 5) << 16) | (std::uint32_t(i * 10) << 8) | std::uint32_t(i * 15));
    return p;
}

struct Pixel {
    int b, g, r;
    bool operator==(const Pixel&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Pixel& p) { return os << "(" << p.b << "," << p.g << "," << p.r << ")"; }

Pixel At(const TBgr24Raster& r, int x, int y) {
    const std::uint8_t* p = r.Data() + y * r.LineBytes() + 3 * x;
    return {p[0], p[1], p[2]};
}

Pixel Pal(int i) { return {i * 15, i * 10, i * 5}; }

struct Case {
    const char* name;
    int bits, width, height, lineBytes;
    std::vector<std::uint8_t> data;
    bool rgb555;
    std::vector<Pixel> expected;  // row-major
};

}  // namespace

TEST(RasterConvert, EveryDepthGivesBlueGreenRedRows) {
    const auto palette = TestPalette(16);
    const Case cases[] = {
        // 1 bit, 10 wide, LineBytes 4 (rows hold every bit): leftmost pixel in the top bit.
        {"1-bit", 1, 10, 1, 4, {0b10100000, 0b01000000, 0, 0}, false,
         {Pal(1), Pal(0), Pal(1), Pal(0), Pal(0), Pal(0), Pal(0), Pal(0), Pal(0), Pal(1)}},
        // 1 bit, 33 wide with LineBytes 4: the 33rd pixel lies beyond the row and reads as index 0.
        {"1-bit partial", 1, 33, 1, 4, {0xFF, 0xFF, 0xFF, 0xFF}, false,
         std::vector<Pixel>(32, Pal(1))},
        // 4 bits: high nibble first; two rows.
        {"4-bit", 4, 3, 2, 4, {0x12, 0x30, 0, 0, 0xF0, 0x00, 0, 0}, false,
         {Pal(1), Pal(2), Pal(3), Pal(15), Pal(0), Pal(0)}},
        // 8 bits: index 200 lies beyond the 16-entry palette: black.
        {"8-bit", 8, 3, 1, 4, {5, 200, 0, 0}, false, {Pal(5), {0, 0, 0}, Pal(0)}},
        // 16 bits 5-6-5: pure red, pure green, pure blue, white, a mid value.
        {"16-bit 565", 16, 5, 1, 12,
         {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF, 0x10, 0x84, 0, 0}, false,
         {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}, {132, 130, 132}}},
        // 16 bits 5-5-5: red, green, blue, white (top bit ignored).
        {"16-bit 555", 16, 4, 1, 8, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0xFF}, true,
         {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}}},
        // 32 bits: the fourth byte is dropped.
        {"32-bit", 32, 2, 1, 8, {1, 2, 3, 99, 4, 5, 6, 99}, false, {{1, 2, 3}, {4, 5, 6}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TRasterSource s;
        s.Data = c.data.data();
        s.Width = c.width;
        s.Height = c.height;
        s.LineBytes = c.lineBytes;
        s.BitCount = c.bits;
        s.Palette = palette;
        s.Rgb555 = c.rgb555;
        const TBgr24Raster out = ConvertRasterToBgr24(s);
        ASSERT_NE(out.Data(), nullptr);
        EXPECT_EQ(out.Width(), c.width);
        EXPECT_EQ(out.Height(), c.height);
        EXPECT_EQ(out.LineBytes(), (3 * c.width + 3) / 4 * 4);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(At(out, static_cast<int>(i) % c.width, static_cast<int>(i) / c.width), c.expected[i]) << i;
        if (c.width == 33) {
            EXPECT_EQ(At(out, 32, 0), Pal(0));
        }
    }
}

TEST(RasterConvert, RefusesWhatItCannotReadSafelyAndFreesItsBlock) {
    const std::size_t before = tk::LiveBlockCount();
    std::vector<std::uint8_t> data(64, 0);
    struct Bad {
        const char* name;
        int bits, width, height, lineBytes;
        bool nullData;
    } bad[] = {
        {"24 bits is not converted", 24, 2, 2, 8, false},
        {"unknown depth", 15, 2, 2, 8, false},
        {"8-bit rows too short", 8, 10, 2, 8, false},
        {"16-bit rows too short", 16, 3, 2, 4, false},
        {"32-bit rows too short", 32, 2, 2, 4, false},
        {"no pixels", 8, 4, 2, 4, true},
        {"zero width", 8, 0, 2, 4, false},
        {"zero height", 8, 4, 0, 4, false},
        {"zero LineBytes", 1, 7, 2, 0, false},
    };
    for (const auto& b : bad) {
        TRasterSource s;
        s.Data = b.nullData ? nullptr : data.data();
        s.Width = b.width;
        s.Height = b.height;
        s.LineBytes = b.lineBytes;
        s.BitCount = b.bits;
        EXPECT_EQ(ConvertRasterToBgr24(s).Data(), nullptr) << b.name;
    }
    {
        TRasterSource s{data.data(), 5, 3, 8, 8, {}, false};
        const TBgr24Raster out = ConvertRasterToBgr24(s);
        ASSERT_NE(out.Data(), nullptr);
        EXPECT_EQ(tk::LiveBlockCount(), before + 1);
        EXPECT_EQ(At(out, 4, 2), (Pixel{0, 0, 0}));  // no palette: black
        // Row padding is zero.
        EXPECT_EQ(out.Data()[out.LineBytes() - 1], 0);
    }
    EXPECT_EQ(tk::LiveBlockCount(), before);
}
