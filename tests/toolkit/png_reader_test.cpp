// The PNG reader on pictures written here with libpng: every colour type and bit depth,
// interlaced, with transparency, stored turned with an eXIf chunk, and broken or hostile files.
#include <gtest/gtest.h>


#include "toolkit/PictureFile.h"
#include "toolkit/PngReader.h"
#include "toolkit/reader_support.h"

using fixtures::Bytes;
using fixtures::Picture;
using fixtures::PngSpec;
using tk::TBitmap;

namespace {

// Builds PNG files from a PngSpec or a Picture, decodes them from memory and compares the bitmap
// with what the samples should give. Format tests work out the expected pixels here, while
// orientation and file tests leave that to LooksLike. Error tests compare the text from ErrorOf
// and start from a bitmap that already holds a picture, to see that a failed load leaves its width
// alone. Decode lets the reader's exceptions through, so ErrorOf can wrap it as well.
TBitmap Decode(const Bytes& b) {
    TBitmap bmp;
    tk::LoadPngFromMemory(b.data(), b.size(), bmp);
    return bmp;
}

// Samples that run through the whole range of the bit depth.
std::vector<std::uint16_t> Ramp(int w, int h, int channels, int bits) {
    std::vector<std::uint16_t> s(std::size_t(w) * h * channels);
    const unsigned max = (1u << bits) - 1;
    // The multiplication and shift scatter the values in a repeatable way, and the modulo keeps
    // them within 0 to max. At 1 bit, sample 1 is 2654435761 >> 7 = 20737779, which is odd and
    // gives 1.
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::uint16_t((i * 2654435761u >> 7) % (max + 1));
    return s;
}

// The 16-bit branch rounds to the nearest 8-bit value: 128 gives 0, 129 gives 1 and 65535 gives
// 255. Below 16 bits the division is exact, since 255 is a multiple of 1, 3, 15 and 255: a 2-bit 2
// becomes 170.
unsigned To8(unsigned v, int bits) { return bits == 16 ? (v * 255 + 32895) >> 16 : v * 255 / ((1u << bits) - 1); }

TEST(PngFormats, GreyPaletteColourAndAlphaGiveTheExpectedBitCountAndPixels) {
    struct Case {
        const char* Name;
        int ColorType, Bits;
        bool Interlaced;
        tk::TPixelFormat Format;
    };
    const Case cases[] = {
        {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false, tk::pf8bit},      {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false, tk::pf8bit},
        {"grey 4", PNG_COLOR_TYPE_GRAY, 4, true, tk::pf8bit},       {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false, tk::pf8bit},
        {"grey 16", PNG_COLOR_TYPE_GRAY, 16, true, tk::pf8bit},     {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false, tk::pf8bit},
        {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, true, tk::pf8bit}, {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false, tk::pf8bit},
        {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, true, tk::pf8bit}, {"RGB 8", PNG_COLOR_TYPE_RGB, 8, false, tk::pf24bit},
        {"RGB 8 interlaced", PNG_COLOR_TYPE_RGB, 8, true, tk::pf24bit}, {"RGB 16", PNG_COLOR_TYPE_RGB, 16, false, tk::pf24bit},
        {"grey+alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, tk::pf32bit},
        {"grey+alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, tk::pf32bit},
        {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, tk::pf32bit}, {"RGBA 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, tk::pf32bit},
    };
    // A row of 13 pixels takes 13, 26 or 52 bits at depths 1, 2 and 4, so it ends in a partly
    // filled byte and unpacking has to stop at the width.
    const int w = 13, h = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PngSpec s;
        s.Width = w, s.Height = h, s.ColorType = c.ColorType, s.BitDepth = c.Bits, s.Interlaced = c.Interlaced;
        const int channels = fixtures::PngChannels(c.ColorType);
        s.Samples = Ramp(w, h, channels, c.Bits);
        // Runs for palette pictures alone and fills all 2^bits entries, so each index from Ramp
        // has a colour. png_byte keeps the low 8 bits: entry 7 gets red 259 - 256 = 3.
        for (unsigned i = 0; c.ColorType == PNG_COLOR_TYPE_PALETTE && i < (1u << c.Bits); ++i)
            s.Palette.push_back(png_color{png_byte(i * 37), png_byte(255 - i * 11), png_byte(i * 5 + 1)});
        const TBitmap bmp = Decode(fixtures::EncodePng(s));
        ASSERT_EQ(bmp.PixelFormat(), c.Format);
        ASSERT_EQ(bmp.Width(), w);
        ASSERT_EQ(bmp.Height(), h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const std::uint16_t* v = &s.Samples[(std::size_t(y) * w + x) * channels];
                // The bitmap stores one index per byte whatever the file's depth, so the index is
                // compared directly, without a tolerance.
                if (c.ColorType == PNG_COLOR_TYPE_PALETTE) {
                    ASSERT_EQ(bmp.ScanLine(y)[x], v[0]) << x << "," << y;  // the file's own index
                    continue;
                }
                unsigned r, g, b;
                if (channels <= 2)
                    r = g = b = To8(v[0], c.Bits);
                else
                    r = To8(v[0], c.Bits), g = To8(v[1], c.Bits), b = To8(v[2], c.Bits);
                if (channels == 2 || channels == 4) {
                    const unsigned a = To8(v[channels - 1], c.Bits);
                    // Composites over white, with 127 added to round the division. Value 100 at
                    // alpha 51 gives (5100 + 52020 + 127) / 255 = 224.
                    for (unsigned* ch : {&r, &g, &b}) *ch = (*ch * a + 255 * (255 - a) + 127) / 255;
                }
                const tk::TColor got = bmp.Pixel(x, y);
                // TColor holds red in its low byte and blue in bits 16 to 23. The tolerance of 1
                // allows the reader to round at another step than this code does.
                ASSERT_NEAR(int(got & 0xFF), int(r), 1) << x << "," << y;
                ASSERT_NEAR(int(got >> 8 & 0xFF), int(g), 1) << x << "," << y;
                ASSERT_NEAR(int(got >> 16 & 0xFF), int(b), 1) << x << "," << y;
            }
        if (c.ColorType == PNG_COLOR_TYPE_PALETTE) {
            // A palette picture keeps the file's own number of entries, 2 at 1 bit, whereas grey
            // gets 256 at any depth.
            EXPECT_EQ(bmp.Palette().size(), std::size_t(1) << c.Bits);
        } else if (c.ColorType == PNG_COLOR_TYPE_GRAY) {
            EXPECT_EQ(bmp.Palette().size(), 256u);
        } else if (c.Format == tk::pf32bit) {
            // After compositing the fourth byte no longer carries the file's alpha; it is opaque.
            EXPECT_EQ(bmp.ScanLine(0)[3], 0xFF);
        }
    }
}

// A tRNS chunk makes any picture one with alpha: transparent pixels show white, whatever
// colour they store.
TEST(PngFormats, TransparencyChunksAreCompositedOverWhite) {
    PngSpec palette;
    palette.Width = 4, palette.Height = 1, palette.ColorType = PNG_COLOR_TYPE_PALETTE;
    palette.Palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    palette.PaletteAlpha = {0, 128};  // index 0 clear, 1 half, 2 opaque (beyond tRNS)
    palette.Samples = {0, 1, 2, 1};
    TBitmap bmp = Decode(fixtures::EncodePng(palette));
    ASSERT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_EQ(bmp.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bmp.Pixel(1, 0), 0x7F7FFFu);  // red half over white: 255, 127, 127 (0x00BBGGRR)
    EXPECT_EQ(bmp.Pixel(2, 0), 0xFF0000u);  // opaque blue

    PngSpec grey;
    grey.Width = 2, grey.Height = 1, grey.ColorType = PNG_COLOR_TYPE_GRAY;
    // The fields are index, red, green, blue and grey, and a grey picture uses the last one.
    // Sample 0 matches it and turns clear; sample 10 does not and stays as it is.
    grey.Transparent = png_color_16{0, 0, 0, 0, 0};
    grey.Samples = {0, 10};
    bmp = Decode(fixtures::EncodePng(grey));
    ASSERT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_EQ(bmp.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bmp.Pixel(1, 0), 0x0A0A0Au);

    PngSpec rgb;
    rgb.Width = 2, rgb.Height = 1, rgb.ColorType = PNG_COLOR_TYPE_RGB;
    rgb.Transparent = png_color_16{0, 1, 2, 3, 0};
    // The second pixel differs from the transparent colour in blue alone, 4 against 3, so a match
    // has to cover all three channels.
    rgb.Samples = {1, 2, 3, 1, 2, 4};
    bmp = Decode(fixtures::EncodePng(rgb));
    ASSERT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_EQ(bmp.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(bmp.Pixel(1, 0), 0x040201u);
}

TEST(PngOrientation, AnExifChunkBeforeOrAfterThePixelsTurnsThePictureUpright) {
    // The sides differ so that orientations 5 to 8, which swap width and height, also show up in
    // the size check.
    const Picture upright = fixtures::Card(9, 5);
    for (bool after : {false, true})
        for (int o = 1; o <= 8; ++o) {
            SCOPED_TRACE(std::string(after ? "eXIf after IDAT, " : "eXIf before IDAT, ") + std::to_string(o));
            PngSpec s;
            const Picture stored = fixtures::StoredFor(o, upright);
            s.Width = stored.Width, s.Height = stored.Height;
            s.Samples.assign(stored.Pixels.begin(), stored.Pixels.end());
            // An eXIf chunk starts straight at the TIFF byte order mark, without the "Exif" header
            // a JPEG segment puts before it.
            s.Exif = fixtures::WithoutHeader(fixtures::ExifBlock(o));
            s.ExifAfterPixels = after;
            EXPECT_TRUE(fixtures::LooksLike(Decode(fixtures::EncodePng(s)), upright, 0));
        }
}

// A picture of `side` × `side` black pixels: a few kilobytes that decompress to side² bytes.
Bytes BlackPng(int side) {
    PngSpec s;
    s.Width = s.Height = side;
    s.ColorType = PNG_COLOR_TYPE_GRAY;
    s.Samples.assign(std::size_t(side) * side, 0);
    return fixtures::EncodePng(s);
}

Bytes WithIhdrSize(Bytes png, std::uint32_t w, std::uint32_t h) {
    // The signature takes 8 bytes and the chunk's length and type 4 each, which puts the width at
    // 16 and the height at 20. The CRC must be renewed afterwards, or the file would fail on that
    // before its size is looked at.
    fixtures::PutBig32(png, 16, w);
    fixtures::PutBig32(png, 20, h);
    fixtures::FixPngCrc(png, 8);
    return png;
}

TEST(PngHostile, TruncatedLyingAndOversizedFilesGiveClearErrors) {
    const Bytes good = fixtures::EncodePng(fixtures::Card(40, 30));
    const std::size_t idat = fixtures::FindPngChunk(good, "IDAT");
    ASSERT_NE(idat, std::string::npos);
    Bytes lyingLength = good;
    fixtures::PutBig32(lyingLength, idat, 0x00FFFFFF);  // IDAT claims 16 MB
    Bytes hugeLength = good;
    fixtures::PutBig32(hugeLength, idat, 0x80000000u);  // beyond PNG's 2^31 − 1
    Bytes badCrc = good;
    badCrc[20] ^= 1;  // IHDR height changed, CRC not
    Bytes jpegNamedPng = fixtures::EncodeJpegWithExif(fixtures::Card(8, 8), {});
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;
    };
    // The two "too large" headers meet different limits: 20000 x 10000 is 200 million pixels,
    // while 70000 x 10 is just 700,000 and fails for its width.
    const Case cases[] = {
        {"cut in the signature", Bytes(good.begin(), good.begin() + 5), "PNG image is not valid: no PNG signature"},
        {"cut in IHDR", Bytes(good.begin(), good.begin() + 20), tk::kPngTruncatedText},
        {"cut in the pixel data", Bytes(good.begin(), good.begin() + std::ptrdiff_t(idat + 30)), tk::kPngTruncatedText},
        {"IDAT longer than the file", lyingLength, tk::kPngTruncatedText},
        {"IDAT length beyond 2^31", hugeLength, "PNG image is not valid: PNG unsigned integer out of range"},
        {"IHDR CRC wrong", badCrc, "PNG image is not valid: IHDR: CRC error"},
        {"header claiming 200 megapixels", WithIhdrSize(good, 20000, 10000), "too large"},
        {"header claiming a side beyond 65535", WithIhdrSize(good, 70000, 10), "too large"},
        {"width 0", WithIhdrSize(good, 0, 30), "PNG image is not valid: Invalid IHDR data"},
        {"a JPEG", jpegNamedPng, "PNG image is not valid: no PNG signature (the file is a JPEG picture)"},
    };
    for (const Case& c : cases) {
        TBitmap bmp;
        // Gives the bitmap a known 3 x 2 picture, so that a load which fails after changing the
        // size is noticed below.
        bmp.NewPicture(tk::pf24bit, 3, 2);
        EXPECT_EQ(fixtures::ErrorOf([&] { tk::LoadPngFromMemory(c.File.data(), c.File.size(), bmp); }), c.Error) << c.Name;
        EXPECT_EQ(bmp.Width(), 3) << c.Name << ": the bitmap must stay as it was";
    }
    // Cut right after the pixel data: the picture is whole, the missing end is forgiven.
    const std::size_t iend = fixtures::FindPngChunk(good, "IEND");
    EXPECT_TRUE(fixtures::LooksLike(Decode(Bytes(good.begin(), good.begin() + std::ptrdiff_t(iend))),
                                    fixtures::Card(40, 30), 0));
}

// A decompression bomb: a small file whose pixels inflate far beyond it. The size in its header
// is refused before anything is inflated or allocated.
TEST(PngHostile, ADecompressionBombIsRefusedByItsHeader) {
    const Bytes bomb = BlackPng(2100);
    ASSERT_LT(bomb.size(), 30'000u) << "4.4 megapixels in a small file";
    {
        // 2100 x 2100 is 4,410,000 pixels, over this limit. The inner scope ends before the second
        // decode, which then succeeds under the former limit and shows that the file itself is
        // sound.
        fixtures::PixelLimit limit(4'000'000);
        EXPECT_EQ(fixtures::ErrorOf([&] { Decode(bomb); }), "too large");
    }
    EXPECT_EQ(Decode(bomb).Width(), 2100);
}

TEST(PngFiles, LoadPngFileReadsAFileAndRefusesAFolder) {
    fixtures::TempDir dir;
    const auto path = dir.Write("card.png", fixtures::EncodePng(fixtures::Card(6, 4, 4)));
    TBitmap bmp;
    tk::LoadPngFile(path, bmp);
    EXPECT_TRUE(fixtures::LooksLike(bmp, fixtures::Card(6, 4, 4), 0));
    // On Linux fopen() accepts a folder and only reading from it fails, yet the caller must still
    // get the open error.
    EXPECT_THROW(tk::LoadPngFile(dir.Path(), bmp), tk::EFOpenError);
}

}  // namespace
