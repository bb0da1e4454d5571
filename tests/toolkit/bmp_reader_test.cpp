// The BMP reader on files written here byte by byte: every header size and bit depth, masks,
// RLE, and files that lie, end early or claim absurd sizes.
#include <gtest/gtest.h>

#include <climits>

#include "toolkit/BmpReader.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/picture_fixtures.h"

using fixtures::BmpSpec;
using fixtures::Bytes;
using fixtures::MakeBmp;
using tk::TBitmap;

namespace {

// Errors of the reader pass through to the caller, so this helper also serves tests that check
// whether a file loads at all.
TBitmap Load(const Bytes& b) {
    TBitmap bmp;
    tk::LoadBmpFromMemory(b.data(), b.size(), bmp);
    return bmp;
}

// 0x00RRGGBB -> 0x00BBGGRR, as Pixel() reports.
tk::TColor Bgr(std::uint32_t rgb) { return (rgb & 0x00FF00) | (rgb >> 16 & 0xFF) | (rgb & 0xFF) << 16; }

// Green is 255 - i, which alone makes all 256 indexes distinct, so a wrongly decoded index shows
// up as a wrong colour. Index 1 gives 0x25FE0B.
std::uint32_t PaletteColour(unsigned i) { return (i * 37 & 0xFF) << 16 | (255 - i) << 8 | (i * 11 & 0xFF); }

// One combination of header size in bytes, bits per pixel and row order. A top-down file stores
// its first row first, where BMP normally begins with the bottom row.
struct DepthCase {
    int InfoSize;
    int BitCount;
    bool TopDown;
};
// Named in test listings and failure messages instead of a byte dump.
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.InfoSize << "-byte header, " << c.BitCount << " bit" << (c.TopDown ? ", top-down" : ""); }

class BmpDepths : public ::testing::TestWithParam<DepthCase> {};

// A 13 × 7 picture whose every pixel differs from its neighbours; odd sizes exercise row padding
// and partial bytes.
TEST_P(BmpDepths, KeepsTheFileFormatPaletteAndEveryPixel) {
    const auto c = GetParam();
    const int w = 13, h = 7;
    BmpSpec s;
    s.InfoSize = c.InfoSize;
    s.Width = w;
    s.Height = h;
    s.TopDown = c.TopDown;
    s.BitCount = c.BitCount;
    // Gives the colour that Pixel() must report at (x, y), red in the low byte. The lambdas
    // assigned to it capture by value because they outlive the branch that makes them.
    std::function<tk::TColor(int, int)> expected;
    tk::TPixelFormat format = tk::pfDevice;
    if (c.BitCount <= 8) {
        const unsigned n = 1u << c.BitCount;
        for (unsigned i = 0; i < n; ++i) s.Palette.push_back(PaletteColour(i));
        // One step right changes the index by 3 and one step down by 5. Neither is a multiple of
        // 2, 16 or 256, so direct neighbours differ at each palette depth; at 1 bit this is a
        // checkerboard.
        auto index = [n](int x, int y) { return unsigned(x * 3 + y * 5) % n; };
        s.Rows = fixtures::PackIndexRows(w, h, c.BitCount, index);
        expected = [=](int x, int y) { return Bgr(PaletteColour(index(x, y))); };
        format = c.BitCount == 1 ? tk::pf1bit : c.BitCount == 4 ? tk::pf4bit : tk::pf8bit;
    } else if (c.BitCount == 16) {
        // Red holds x, green 4y and blue x + y, five bits each. Pixel (2, 1) becomes 2 << 10 | 4
        // << 5 | 3 = 0x0883, stored low byte first.
        auto v = [](int x, int y) { return std::uint16_t((x & 31) << 10 | (y * 4 & 31) << 5 | ((x + y) & 31)); };
        s.Rows = fixtures::MakeRows(w, h, 2, [&](int x, int y, std::uint8_t* p) { p[0] = std::uint8_t(v(x, y)); p[1] = std::uint8_t(v(x, y) >> 8); });
        expected = [=](int x, int y) {
            // Widens five bits to eight by repeating the top three bits below, so that 31 becomes
            // 248 | 7 = 255 and 4 becomes 32 | 1 = 33. A plain shift would leave white at 248.
            auto e = [](unsigned five) { return (five << 3 | five >> 2) & 0xFF; };
            const unsigned r = e(v(x, y) >> 10 & 31), g = e(v(x, y) >> 5 & 31), b = e(v(x, y) & 31);
            return tk::TColor(b << 16 | g << 8 | r);
        };
        // The spec sets no masks, and a 16-bit BMP without masks is 5-5-5, which leaves the top
        // bit unused.
        format = tk::pf15bit;
    } else {
        const int bpp = c.BitCount / 8;
        // With x up to 12 and y up to 6 the largest values are 228, 186 and 252, so no channel
        // wraps around in its byte.
        s.Rows = fixtures::MakeRows(w, h, bpp, [&](int x, int y, std::uint8_t* p) {
            p[0] = std::uint8_t(x * 19);  // blue
            p[1] = std::uint8_t(y * 31);  // green
            p[2] = std::uint8_t(x + y * 40);
            if (bpp == 4) p[3] = 0;  // the unused byte as most writers leave it
        });
        expected = [](int x, int y) { return tk::TColor((x * 19 & 0xFF) << 16 | (y * 31 & 0xFF) << 8 | ((x + y * 40) & 0xFF)); };
        format = c.BitCount == 24 ? tk::pf24bit : tk::pf32bit;
    }
    const TBitmap bmp = Load(MakeBmp(s));
    ASSERT_EQ(bmp.Width(), w);
    ASSERT_EQ(bmp.Height(), h);
    EXPECT_EQ(bmp.PixelFormat(), format);
    if (c.BitCount <= 8) {
        EXPECT_EQ(bmp.Palette().size(), 1u << c.BitCount);
    }
    // The expected picture is the same for both row orders, so a reader that ignored the sign of
    // the height would fail here. ASSERT stops at the first wrong pixel instead of reporting up to
    // 91.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(bmp.Pixel(x, y), expected(x, y)) << x << "," << y;
    // The rows are the file's bytes (the 32-bit unused byte aside).
    if (c.BitCount != 32)
        for (int y = 0; y < h; ++y)
            ASSERT_EQ(Bytes(bmp.ScanLine(y), bmp.ScanLine(y) + s.Rows[y].size()), s.Rows[y]) << "row " << y;
    else
        EXPECT_EQ(bmp.ScanLine(0)[3], 0xFF);
}

std::vector<DepthCase> AllDepths() {
    std::vector<DepthCase> cases;
    // The 12-byte header has an unsigned 16-bit height, so it cannot mark a picture as top-down,
    // and 16 and 32 bits per pixel came only with the later headers.
    for (int bits : {1, 4, 8, 24}) cases.push_back({12, bits, false});
    // These five sizes times six depths times two row orders give 60 cases, 64 with the four
    // above.
    for (int info : {40, 52, 56, 108, 124})
        for (int bits : {1, 4, 8, 16, 24, 32})
            for (bool topDown : {false, true}) cases.push_back({info, bits, topDown});
    return cases;
}

// The generator must give each case a unique name made of letters, digits and underscores, such as
// h40_16bit_topdown, because GoogleTest rejects other characters and duplicates.
INSTANTIATE_TEST_SUITE_P(AllHeaders, BmpDepths, ::testing::ValuesIn(AllDepths()), [](const auto& info) {
    return "h" + std::to_string(info.param.InfoSize) + "_" + std::to_string(info.param.BitCount) + "bit" +
           (info.param.TopDown ? "_topdown" : "");
});

// One set of channel masks with the pixel format the reader must pick for it and one stored pixel
// to decode.
struct MaskCase {
    const char* Name;
    int BitCount;
    std::uint32_t R, G, B;
    tk::TPixelFormat Format;
    std::uint32_t Pixel;      // the stored value of pixel (0, 0)
    tk::TColor Colour;        // what it shows
};

TEST(BmpMasks, StandardMasksGiveStandardFormatsOthersTheCustomOne) {
    // The same stored value 0x0000FF shows blue under the 888 masks and red under rgb-order, so
    // the masks must decide and not the byte positions. Channels of 4 or 10 bits are scaled to 8:
    // 0xF and 0x3FF both become 255.
    const MaskCase cases[] = {
        {"555", 16, 0x7C00, 0x03E0, 0x001F, tk::pf15bit, 0x7C00, 0x0000FF},
        {"565", 16, 0xF800, 0x07E0, 0x001F, tk::pf16bit, 0x07E0, 0x00FF00},
        {"444", 16, 0x0F00, 0x00F0, 0x000F, tk::pfCustom, 0x0F0F, 0xFF00FF},
        {"888", 32, 0xFF0000, 0x00FF00, 0x0000FF, tk::pf32bit, 0x0000FF, 0xFF0000},
        {"rgb-order", 32, 0x0000FF, 0x00FF00, 0xFF0000, tk::pfCustom, 0x0000FF, 0x0000FF},
        {"10-10-10", 32, 0x3FF00000, 0x000FFC00, 0x000003FF, tk::pfCustom, 0x3FF00000, 0x0000FF},
    };
    // With a 40-byte header the masks follow the header, while the 56 and 124 byte headers contain
    // them, so the reader has to find them in both places.
    for (const auto& c : cases)
        for (int info : {40, 56, 124}) {
            SCOPED_TRACE(std::string(c.Name) + " header " + std::to_string(info));
            BmpSpec s;
            s.InfoSize = info;
            s.Width = 3;
            s.Height = 2;
            s.BitCount = c.BitCount;
            // Compression 3 means bit fields: the channel layout comes from the masks.
            s.Compression = 3;
            s.Masks[0] = c.R, s.Masks[1] = c.G, s.Masks[2] = c.B;
            s.Rows = fixtures::MakeRows(3, 2, c.BitCount / 8, [&](int x, int y, std::uint8_t* p) {
                // The other pixels are zero, so the check of (1, 0) notices a value read from the
                // wrong place or with the wrong width.
                const std::uint32_t v = x == 0 && y == 0 ? c.Pixel : 0;
                // Stores the value low byte first, two or four bytes according to the depth.
                for (int i = 0; i < c.BitCount / 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
            });
            const TBitmap bmp = Load(MakeBmp(s));
            EXPECT_EQ(bmp.PixelFormat(), c.Format);
            EXPECT_EQ(bmp.Pixel(0, 0), c.Colour);
            EXPECT_EQ(bmp.Pixel(1, 0), 0x000000u);
            if (c.Format == tk::pfCustom) {
                EXPECT_EQ(bmp.CustomMasks(), (tk::TColorMasks{c.BitCount, c.R, c.G, c.B}));
                // QImage keeps red in the high byte where TColor has it in the low one, so red and
                // blue are swapped for the comparison. The mask on the left drops alpha.
                EXPECT_EQ(bmp.ToQImage().pixel(0, 0) & 0xFFFFFF, (c.Colour & 0xFF) << 16 | (c.Colour & 0xFF00) | c.Colour >> 16);
            }
        }
}

// Indexes of an 8-bit (or unpacked 4-bit) bitmap, top row first.
std::vector<std::vector<int>> Indexes(const TBitmap& bmp) {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < bmp.Height(); ++y) {
        std::vector<int> row;
        for (int x = 0; x < bmp.Width(); ++x) {
            const std::uint8_t* s = bmp.ScanLine(y);
            // At 4 bits the even x is the high nibble of byte x / 2 and the odd x the low one.
            row.push_back(bmp.PixelFormat() == tk::pf8bit ? s[x] : (s[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF);
        }
        rows.push_back(row);
    }
    return rows;
}

// Builds a run-length coded file from a hand-written code stream. The data is not checked against
// the picture size, which lets tests pass streams that end early or run over the edge.
BmpSpec RleSpec(int bits, int w, int h, Bytes data) {
    BmpSpec s;
    s.Width = w;
    s.Height = h;
    s.BitCount = bits;
    // Compression 1 is RLE with 8 bits per pixel, 2 is RLE with 4 bits.
    s.Compression = bits == 8 ? 1 : 2;
    for (unsigned i = 0; i < (1u << bits); ++i) s.Palette.push_back(PaletteColour(i));
    s.RleData = std::move(data);
    return s;
}

TEST(BmpRle, Rle8RunsAbsoluteRunsDeltaEndOfLineAndEnd) {
    // Bottom row first: run of 3 × 7, absolute 5 6 9 (odd: one pad byte), end of line;
    // next row: delta (1, 1) skips to row 2 at x 1, run of 2 × 4, end of picture.
    const Bytes data = {3, 7, 0, 3, 5, 6, 9, 0, 0, 0, 0, 2, 1, 1, 2, 4, 0, 1};
    const TBitmap bmp = Load(MakeBmp(RleSpec(8, 6, 3, data)));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf8bit);
    // The stream starts at the bottom, so its first row is the last one here. End of line moves to
    // x 0 of the middle row and the delta to x 1 of the top row. Pixels that the stream skips stay
    // index 0.
    const std::vector<std::vector<int>> expected = {
        {0, 4, 4, 0, 0, 0},
        {0, 0, 0, 0, 0, 0},
        {7, 7, 7, 5, 6, 9},
    };
    EXPECT_EQ(Indexes(bmp), expected);
}

TEST(BmpRle, Rle4AlternatesNibblesAndPadsAbsoluteRuns) {
    // Run of 5 pixels alternating 1 and 2; absolute run of 3 pixels 3 4 5 (2 bytes, even);
    // end of line; absolute 5 pixels (3 bytes and a pad byte); end.
    const Bytes data = {5, 0x12, 0, 3, 0x34, 0x50, 0, 0, 0, 5, 0xF1, 0x23, 0x40, 0xEE, 0, 1};
    // A run repeats the two nibbles of its byte in turn, so 0x12 five times gives 1 2 1 2 1. In
    // the second absolute run the low nibble of 0x40 is a sixth pixel that is not wanted, and 0xEE
    // is padding to an even length.
    const TBitmap bmp = Load(MakeBmp(RleSpec(4, 9, 2, data)));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf4bit);
    const std::vector<std::vector<int>> expected = {
        {15, 1, 2, 3, 4, 0, 0, 0, 0},
        {1, 2, 1, 2, 1, 3, 4, 5, 0},
    };
    EXPECT_EQ(Indexes(bmp), expected);
}

TEST(BmpRle, RunsAndDeltasThatLeaveThePictureAreClipped) {
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        // 4 × 2 picture: a run of 200 on the bottom row, an absolute run of 6 that goes past the
        // right edge, a delta far beyond the top, more runs that must land nowhere.
        const Bytes data = {200, 0x11, 0, 0, 0, 6, 0x23, 0x45, 0x67, 0x89, 0x23, 0x45, 0, 2, 255, 255, 255, 0x77, 0, 0, 9, 0x77};
        // The absolute run of 6 takes six bytes at 8 bits, but three and a pad byte at 4 bits.
        // There the last 0x23, 0x45 read as a run of 35 pixels, which starts at x 6 and is clipped
        // as well. Both depths then meet the delta at the same byte.
        const TBitmap bmp = Load(MakeBmp(RleSpec(bits, 4, 2, data)));
        const auto rows = Indexes(bmp);
        // A run byte is one whole index at 8 bits and two nibbles at 4 bits, so 0x11 gives index
        // 0x11 or index 1.
        const int first = bits == 8 ? 0x11 : 1;
        EXPECT_EQ(rows[1], (std::vector<int>{first, first, first, first}));
        if (bits == 8) EXPECT_EQ(rows[0], (std::vector<int>{0x23, 0x45, 0x67, 0x89}));
        else EXPECT_EQ(rows[0], (std::vector<int>{2, 3, 4, 5}));
    }
}

TEST(BmpRle, DataEndingWithoutEndMarkKeepsWhatWasDecoded) {
    // The streams stop after a complete run, after the first byte of an escape, inside an absolute
    // run that announces 5 pixels and has 2, and inside a delta that lacks its second byte.
    for (Bytes data : {Bytes{2, 9}, Bytes{2, 9, 0}, Bytes{2, 9, 0, 5, 1, 2}, Bytes{2, 9, 0, 2, 1}}) {
        const TBitmap bmp = Load(MakeBmp(RleSpec(8, 4, 2, data)));
        EXPECT_EQ(Indexes(bmp)[1][0], 9);
        EXPECT_EQ(Indexes(bmp)[1][1], 9);
        // The top row must stay untouched. The rest of the bottom row is left unchecked, because
        // the third stream may or may not have put its two pixels there.
        EXPECT_EQ(Indexes(bmp)[0], (std::vector<int>{0, 0, 0, 0}));
    }
}

TEST(BmpPalette, TableLongerThanTheDepthIsCutShorterOneShowsBlackBeyond) {
    BmpSpec s;
    s.Width = 4;
    s.Height = 1;
    s.BitCount = 4;
    // Four bits can address 16 entries, so the last four of these 20 are unreachable and must be
    // dropped without an error.
    for (unsigned i = 0; i < 20; ++i) s.Palette.push_back(PaletteColour(i));
    s.Rows = fixtures::PackIndexRows(4, 1, 4, [](int x, int) { return unsigned(x * 5); });
    EXPECT_EQ(Load(MakeBmp(s)).Palette().size(), 16u);

    BmpSpec t;
    t.Width = 3;
    t.Height = 1;
    t.BitCount = 8;
    t.Palette = {0xFF0000, 0x00FF00};
    // Index 2 points past the two-entry palette. It must show black and not read beyond the table.
    t.Rows = {{0, 1, 2}};
    const TBitmap bmp = Load(MakeBmp(t));
    ASSERT_EQ(bmp.Palette().size(), 2u);
    EXPECT_EQ(bmp.Pixel(0, 0), 0x0000FFu);  // palette red
    EXPECT_EQ(bmp.Pixel(1, 0), 0x00FF00u);
    EXPECT_EQ(bmp.Pixel(2, 0), 0x000000u);
}

// A grey 5 × 4 picture whose pixels hold x + y in each channel. A row is 15 bytes of pixels and
// one of padding, sizes on which the truncation cases below depend.
BmpSpec Small24() {
    BmpSpec s;
    s.Width = 5;
    s.Height = 4;
    s.Rows = fixtures::MakeRows(5, 4, 3, [](int x, int y, std::uint8_t* p) { p[0] = p[1] = p[2] = std::uint8_t(x + y); });
    return s;
}

// Refused files, each with the error text it must give; the target bitmap keeps its picture.
TEST(BmpErrors, RefusedFilesGiveTheirTextAndLeaveTheBitmapAlone) {
    const std::string invalid = "Bitmap image is not valid";
    const std::string truncated = "Bitmap image is truncated";
    const Bytes good = MakeBmp(Small24());
    // Applies one change to a fresh copy of the small picture, so each case differs from a
    // loadable file in a single point.
    auto spec = [](auto change) {
        BmpSpec s = Small24();
        change(s);
        return MakeBmp(s);
    };
    Bytes noPad = good;  // the last row without its padding is still a picture
    // The last row ends in one padding byte. Without it the pixels are complete; two bytes fewer,
    // as in shortRow, cut into the last pixel.
    noPad.resize(noPad.size() - 1);
    ASSERT_NO_THROW(Load(noPad));
    Bytes shortRow = good;
    shortRow.resize(shortRow.size() - 2);
    Bytes pngLike = good;
    pngLike[0] = 0x89;
    Bytes info64 = good;
    // Offset 14 is the size field of the info header, directly after the 14-byte file header.
    fixtures::Put32(info64, 14, 64);

    struct Case {
        const char* Name;
        Bytes File;
        std::string Text;
    };
    // The text depends on what fails first. Without both signature letters a file is not valid,
    // however short it is; with them, missing bytes make it truncated. Header fields with
    // impossible values are not valid even though the pixel data is all there.
    const std::vector<Case> cases = {
        {"empty file", {}, invalid},
        {"one byte", {'B'}, invalid},
        {"other signature", pngLike, invalid},
        {"signature only", {'B', 'M', 0, 0}, truncated},
        {"info header cut", Bytes(good.begin(), good.begin() + 30), truncated},
        {"unknown header size", info64, invalid},
        {"zero width", spec([](BmpSpec& s) { s.HeaderWidth = 0; }), invalid},
        {"negative width", spec([](BmpSpec& s) { s.HeaderWidth = -5; }), invalid},
        {"zero height", spec([](BmpSpec& s) { s.HeaderHeight = 0; }), invalid},
        {"2 bits per pixel", spec([](BmpSpec& s) { s.BitCount = 2; }), invalid},
        {"RLE8 on 24 bits", spec([](BmpSpec& s) { s.Compression = 1; }), invalid},
        {"embedded JPEG", spec([](BmpSpec& s) { s.Compression = 4; }), invalid},
        {"bit fields on 24 bits", spec([](BmpSpec& s) { s.Compression = 3; }), invalid},
        {"top-down RLE", MakeBmp([] { auto s = RleSpec(8, 4, 2, {0, 1}); s.TopDown = true; return s; }()), invalid},
        {"pixel offset inside the header", spec([](BmpSpec& s) { s.PixelOffset = 20; }), invalid},
        {"pixel offset past the end", spec([](BmpSpec& s) { s.PixelOffset = 100000; }), truncated},
        {"pixel offset at INT_MAX", spec([](BmpSpec& s) { s.PixelOffset = 0xFFFFFFFF; }), truncated},
        {"rows missing", Bytes(good.begin(), good.end() - 20), truncated},
        {"last row short", shortRow, truncated},
        {"palette cut", [] { BmpSpec s; s.Width = 2; s.Height = 1; s.BitCount = 8; s.Palette.assign(256, 0x123456); s.Rows = {{1, 2}}; auto b = MakeBmp(s); b.resize(200); return b; }(), truncated},
        {"RLE offset past the end", MakeBmp([] { auto s = RleSpec(8, 4, 2, {0, 1}); s.PixelOffset = 5000; return s; }()), truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBitmap bmp;
        // The target starts with a picture of its own, marked by one byte, so that the checks
        // after the catch notice a reader that resizes or clears it before the file has proved
        // good.
        bmp.NewPicture(tk::pf24bit, 3, 3);
        bmp.ScanLine(1)[3] = 77;
        try {
            tk::LoadBmpFromMemory(c.File.data(), c.File.size(), bmp);
            // This failure does not end the test, so the state of the bitmap is still checked and
            // the remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const tk::EInvalidGraphic& e) {
            EXPECT_EQ(e.what(), c.Text);
        }
        EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
        EXPECT_EQ(bmp.Width(), 3);
        EXPECT_EQ(bmp.ScanLine(1)[3], 77);
    }
}

// Sizes beyond the limits are refused from the header, before the (missing) pixels matter.
TEST(BmpErrors, AbsurdSizesAreRefusedBeforeAllocating) {
    // The sides are signed because a negative height is how a BMP says top-down; the limit applies
    // to its absolute value.
    struct Case {
        std::int32_t W, H;
        int Bits;
        std::uint32_t Compression;
    };
    // INT_MIN has no positive counterpart in 32 bits, so its sign cannot simply be flipped there,
    // and INT_MAX squared needs a 64-bit product. The last case is RLE, where the size of the data
    // says nothing about the size of the picture.
    for (const Case c : {Case{20000, 10000, 24, 0}, Case{20000, -10000, 32, 0}, Case{70000, 1, 8, 0},
                         Case{1, 70000, 1, 0}, Case{1, INT_MIN, 24, 0}, Case{INT_MAX, INT_MAX, 24, 0},
                         Case{20000, 10000, 8, 1}}) {
        SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H));
        BmpSpec s = Small24();
        s.BitCount = c.Bits;
        s.Compression = c.Compression;
        // These two replace only the numbers in the header; the rows remain those of the 5 × 4
        // picture. An error about missing data instead of the size would show that the checks run
        // in the wrong order.
        s.HeaderWidth = c.W;
        s.HeaderHeight = c.H;
        if (c.Bits <= 8) s.Palette.assign(2, 0);
        const Bytes b = MakeBmp(s);
        TBitmap bmp;
        EXPECT_THROW(tk::LoadBmpFromMemory(b.data(), b.size(), bmp), tk::EPictureTooLarge);
        EXPECT_TRUE(bmp.Empty());
    }
}

TEST(BmpErrors, LimitMessageNamesTheSizeAndTheLimit) {
    BmpSpec s = Small24();
    s.HeaderWidth = 20000;
    s.HeaderHeight = 10000;
    const Bytes b = MakeBmp(s);
    TBitmap bmp;
    try {
        tk::LoadBmpFromMemory(b.data(), b.size(), bmp);
        FAIL();
    } catch (const tk::EPictureTooLarge& e) {
        // The size named is the one from the header. Each side is within 65535, so it is the
        // product of 200,000,000 that breaks the limit.
        EXPECT_STREQ(e.what(), "Picture is too large: 20000 x 10000 pixels (the limit is 100000000 pixels and 65535 per side)");
    }
}

TEST(BmpFile, LoadsFromDiskAndReportsAFileThatCannotBeOpened) {
    fixtures::TempDir dir;
    const auto path = dir.Write("a.bmp", MakeBmp(Small24()));
    TBitmap bmp;
    bmp.LoadFromFile(path);
    EXPECT_EQ(bmp.Width(), 5);
    // Pixel (4, 3) is the bottom right corner and holds 4 + 3 = 7 in each channel.
    EXPECT_EQ(bmp.Pixel(4, 3), 0x070707u);
    EXPECT_THROW(tk::LoadBmpFile(dir.Path() / "missing.bmp", bmp), tk::EFOpenError);
    // A directory exists but holds no file data, so it must give the same error as a missing file
    // and not one about a truncated picture.
    EXPECT_THROW(tk::LoadBmpFile(dir.Path(), bmp), tk::EFOpenError);
    // Both failed loads leave the picture loaded before them in place.
    EXPECT_EQ(bmp.Width(), 5);
}

}  // namespace
