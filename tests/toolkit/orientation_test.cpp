// The orientation step: EXIF blocks read with libexif (written by libexif, and broken by hand),
// and bitmaps of every pixel format turned upright for each of the eight values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "toolkit/Bitmap.h"
#include "toolkit/Orientation.h"
#include "toolkit/format_fixtures.h"

using fixtures::Bytes;
using tk::TBitmap;

namespace {

// ---- OrientUpright ----

// Raw value of pixel (x, y) as an integer: its bytes, or its palette index for 1 and 4 bits.
std::uint32_t RawPixel(const TBitmap& b, int x, int y) {
    const int bits = b.BitsPerPixel();
    const std::uint8_t* row = b.ScanLine(y);
    if (bits < 8) {
        const int bit = x * bits;
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    std::uint32_t v = 0;
    std::memcpy(&v, row + std::size_t(x) * (bits / 8), std::size_t(bits / 8));
    return v;
}

void SetRawPixel(TBitmap& b, int x, int y, std::uint32_t v) {
    const int bits = b.BitsPerPixel();
    std::uint8_t* row = b.ScanLine(y);
    if (bits < 8) {
        const int bit = x * bits, shift = 8 - bits - bit % 8;
        row[bit / 8] = std::uint8_t((row[bit / 8] & ~(((1u << bits) - 1) << shift)) | (v << shift));
        return;
    }
    std::memcpy(row + std::size_t(x) * (bits / 8), &v, std::size_t(bits / 8));
}

// A picture whose pixels are all different (as far as the bit depth allows).
TBitmap Numbered(tk::TPixelFormat format, int w, int h) {
    TBitmap b;
    b.NewPicture(format, w, h);
    if (b.BitsPerPixel() <= 8) b.SetPalette({0x102030, 0x405060, 0x708090, 0xA0B0C0});
    const std::uint32_t mask = b.BitsPerPixel() >= 32 ? 0xFFFFFFFFu : (1u << b.BitsPerPixel()) - 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) SetRawPixel(b, x, y, (std::uint32_t(y) * 7919u + std::uint32_t(x) * 31u + 5u) & mask);
    return b;
}

TBitmap StoredBitmap(int o, const TBitmap& upright) {
    const bool swap = tk::OrientationSwapsSides(o);
    TBitmap s;
    s.NewPicture(upright.PixelFormat(), swap ? upright.Height() : upright.Width(), swap ? upright.Width() : upright.Height());
    s.SetPalette(upright.Palette());
    for (int y = 0; y < upright.Height(); ++y)
        for (int x = 0; x < upright.Width(); ++x) {
            const auto [sx, sy] = fixtures::StoredPlace(o, x, y, s.Width(), s.Height());
            SetRawPixel(s, sx, sy, RawPixel(upright, x, y));
        }
    return s;
}

::testing::AssertionResult SameRaw(const TBitmap& a, const TBitmap& b) {
    if (a.PixelFormat() != b.PixelFormat() || a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure() << "format or size differ: " << a.Width() << "x" << a.Height() << " vs "
                                             << b.Width() << "x" << b.Height();
    if (a.Palette() != b.Palette()) return ::testing::AssertionFailure() << "palettes differ";
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            if (RawPixel(a, x, y) != RawPixel(b, x, y))
                return ::testing::AssertionFailure() << "pixel " << x << "," << y << " differs";
    return ::testing::AssertionSuccess();
}

TEST(OrientUpright, EveryOrientationOfEveryPixelFormatStandsUpright) {
    const tk::TPixelFormat formats[] = {tk::pf1bit, tk::pf4bit, tk::pf8bit, tk::pf16bit, tk::pf24bit, tk::pf32bit};
    // Odd sizes, and one beyond the copy's 64-pixel blocks on both sides.
    const std::pair<int, int> sizes[] = {{7, 3}, {1, 5}, {131, 70}};
    for (const auto format : formats)
        for (const auto& [w, h] : sizes)
            for (int o = 1; o <= 8; ++o) {
                SCOPED_TRACE("format " + std::to_string(format) + ", " + std::to_string(w) + "x" + std::to_string(h) +
                             ", orientation " + std::to_string(o));
                const TBitmap upright = Numbered(format, w, h);
                TBitmap b = StoredBitmap(o, upright);
                tk::OrientUpright(b, o);
                EXPECT_TRUE(SameRaw(b, upright));
            }
}

TEST(OrientUpright, ValuesOutsideTwoToEightAndEmptyBitmapsAreLeftAlone) {
    const TBitmap original = Numbered(tk::pf24bit, 5, 3);
    for (int o : {-1, 0, 1, 9, 255}) {
        TBitmap b = original;
        tk::OrientUpright(b, o);
        EXPECT_TRUE(SameRaw(b, original)) << o;
    }
    TBitmap empty;
    tk::OrientUpright(empty, 6);
    EXPECT_TRUE(empty.Empty());
    EXPECT_EQ(empty.PixelFormat(), tk::pfDevice);
}

// ---- ExifOrientation ----

int Read(const Bytes& block) { return tk::ExifOrientation(block.data(), block.size()); }

TEST(ExifOrientation, ReadsEachValueInBothByteOrdersWithAndWithoutTheAppHeader) {
    for (int o = 1; o <= 8; ++o)
        for (bool motorola : {false, true}) {
            SCOPED_TRACE(std::to_string(o) + (motorola ? " Motorola" : " Intel"));
            const Bytes block = fixtures::ExifBlock(o, motorola);
            EXPECT_EQ(Read(block), o);
            EXPECT_EQ(Read(fixtures::WithoutHeader(block)), o);
        }
}

// A TIFF structure written by hand (Intel order): IFD0 at byte 8 with the given entries.
struct Entry {
    std::uint16_t Tag, Type;
    std::uint32_t Count, Value;
};

Bytes HandMadeExif(const std::vector<Entry>& entries, std::uint32_t ifdOffset = 8, std::optional<std::uint16_t> count = {}) {
    Bytes b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 0, 0, 0, 0};
    fixtures::Put32(b, 10, ifdOffset);
    b.resize(6 + 8 + 2 + entries.size() * 12 + 4, 0);
    fixtures::Put16(b, 14, count.value_or(std::uint16_t(entries.size())));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t at = 16 + i * 12;
        fixtures::Put16(b, at, entries[i].Tag);
        fixtures::Put16(b, at + 2, entries[i].Type);
        fixtures::Put32(b, at + 4, entries[i].Count);
        fixtures::Put32(b, at + 8, entries[i].Value);
    }
    return b;
}

constexpr std::uint16_t kOrientationTag = 0x0112, kShort = 3, kLong = 4, kAscii = 2;

TEST(ExifOrientation, MissingTruncatedAndMalformedBlocksReadAsUpright) {
    const Bytes good = HandMadeExif({{kOrientationTag, kShort, 1, 6}});
    ASSERT_EQ(Read(good), 6) << "the hand-made block itself is read";
    const Bytes exifHeaderOnly = {'E', 'x', 'i', 'f', 0, 0};
    struct Case {
        const char* Name;
        Bytes Block;
    };
    const Case cases[] = {
        {"empty", {}},
        {"Exif header only", exifHeaderOnly},
        {"no Exif header, no TIFF header", {'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {"no Orientation tag", HandMadeExif({{0x010F, kAscii, 4, 0x00434241}})},
        {"Orientation as LONG", HandMadeExif({{kOrientationTag, kLong, 1, 6}})},
        {"Orientation with no value", HandMadeExif({{kOrientationTag, kShort, 0, 6}})},
        {"value 0", HandMadeExif({{kOrientationTag, kShort, 1, 0}})},
        {"value 9", HandMadeExif({{kOrientationTag, kShort, 1, 9}})},
        {"value 65535", HandMadeExif({{kOrientationTag, kShort, 1, 0xFFFF}})},
        {"IFD0 beyond the block", HandMadeExif({{kOrientationTag, kShort, 1, 6}}, 0x7FFFFFF0u)},
        {"IFD0 inside the header", HandMadeExif({{kOrientationTag, kShort, 1, 6}}, 2)},
        {"value stored far beyond the block", HandMadeExif({{kOrientationTag, kShort, 3, 0x7FFFFFF0u}})},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.Block), 1) << c.Name;
    EXPECT_EQ(tk::ExifOrientation(nullptr, 100), 1);
    // An entry count beyond the block: the entries that are whole still count, as viewers
    // built on libexif read them.
    EXPECT_EQ(Read(HandMadeExif({{kOrientationTag, kShort, 1, 6}}, 8, 0xFFFF)), 6);

    // Cut anywhere before the Orientation entry's value: upright, never a crash.
    for (std::size_t cut = 0; cut < 16 + 12; ++cut)
        EXPECT_EQ(Read(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut))), 1) << "cut at " << cut;
    // libexif's own block cut anywhere: the value it reads is 1 or the true one.
    const Bytes written = fixtures::ExifBlock(8, true);
    for (std::size_t cut = 0; cut < written.size(); ++cut) {
        const int o = Read(Bytes(written.begin(), written.begin() + std::ptrdiff_t(cut)));
        EXPECT_TRUE(o == 1 || o == 8) << "cut at " << cut << " read " << o;
    }
}

// The next IFD pointing back at IFD0 must not keep the reader going round.
TEST(ExifOrientation, AnIfdChainThatLoopsEnds) {
    Bytes b = HandMadeExif({{kOrientationTag, kShort, 1, 3}});
    fixtures::Put32(b, b.size() - 4, 8);
    EXPECT_EQ(Read(b), 3);
}

}  // namespace
