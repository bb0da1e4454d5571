// The TIFF reader on pictures written here with libtiff: grey, palette, RGB(A), CMYK, 1 to 16
// bits, strips and tiles, separate planes, compressed, several pages, each orientation tag,
// and broken or hostile files.
#include <gtest/gtest.h>

#include "toolkit/PictureFile.h"
#include "toolkit/TiffReader.h"
#include "toolkit/reader_support.h"

using fixtures::Bytes;
using fixtures::Picture;
using fixtures::TiffSpec;
using tk::TBitmap;

namespace {

// Encodes TiffSpec pictures with the fixtures, decodes them from memory and compares format,
// palette and pixels with values worked out from the samples. Damaged files are made by patching
// bytes of an encoded file: WithTag looks up an entry through FirstIfd and overwrites its value.
// These loads go through ErrorOf, and the target bitmap must keep its earlier width. Tests of the
// pixel limit encode first and lower the limit afterwards for the decode.
TBitmap Decode(const Bytes& b) {
    TBitmap bmp;
    tk::LoadTiffFromMemory(b.data(), b.size(), bmp);
    return bmp;
}

TEST(TiffFormats, RgbLayoutsAndCompressionsGive24BitsAndTheSamePixels) {
    // Neither side is a multiple of 16, so the tiled cases need 3 x 2 tiles covering 48 x 32, and
    // the padding at the right and bottom must be left out.
    const Picture card = fixtures::Card(37, 23);
    struct Case {
        const char* Name;
        int Compression;
        bool Separate;
        int Tile, RowsPerStrip;
    };
    // The row counts vary how strips end: 23 puts the whole picture in one strip, while 5 gives
    // four full strips and a last one of 3 rows.
    const Case cases[] = {
        {"strips", COMPRESSION_NONE, false, 0, 0},          {"one row per strip", COMPRESSION_NONE, false, 0, 1},
        {"one strip", COMPRESSION_NONE, false, 0, 23},      {"separate planes", COMPRESSION_NONE, true, 0, 0},
        {"tiles", COMPRESSION_NONE, false, 16, 0},          {"tiles, separate planes", COMPRESSION_NONE, true, 16, 0},
        {"LZW", COMPRESSION_LZW, false, 0, 5},              {"deflate", COMPRESSION_ADOBE_DEFLATE, false, 0, 0},
        {"PackBits tiles", COMPRESSION_PACKBITS, false, 16, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TiffSpec s = fixtures::TiffOf(card);
        s.Compression = c.Compression, s.Separate = c.Separate, s.TileSize = c.Tile, s.RowsPerStrip = c.RowsPerStrip;
        const TBitmap bmp = Decode(fixtures::EncodeTiff(s));
        EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
        EXPECT_TRUE(fixtures::LooksLike(bmp, card, 0));
    }
    // 16 bits per sample come down to 8.
    TiffSpec wide = fixtures::TiffOf(card);
    wide.BitsPerSample = 16;
    // Multiplying by 257 repeats the byte, 0xAB becoming 0xABAB, so both scaling and taking the
    // high byte give back the exact value and the tolerance can be 0.
    for (auto& v : wide.Samples) v = std::uint16_t(v * 257);
    const TBitmap bmp = Decode(fixtures::EncodeTiff(wide));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
    EXPECT_TRUE(fixtures::LooksLike(bmp, card, 0));
}

TEST(TiffFormats, GreyAndPaletteGive8BitPalettes) {
    const int w = 11, h = 7;
    for (int bits : {1, 4, 8, 16})
        for (int photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
            SCOPED_TRACE("grey " + std::to_string(bits) + (photometric == PHOTOMETRIC_MINISWHITE ? " white is zero" : ""));
            TiffSpec s;
            s.Width = w, s.Height = h, s.SamplesPerPixel = 1, s.BitsPerSample = bits, s.Photometric = photometric;
            const unsigned max = (1u << bits) - 1;
            for (int i = 0; i < w * h; ++i) s.Samples.push_back(std::uint16_t((i * 40503u) % (max + 1)));
            const TBitmap bmp = Decode(fixtures::EncodeTiff(s));
            ASSERT_EQ(bmp.PixelFormat(), tk::pf8bit);
            EXPECT_EQ(bmp.Palette().size(), 256u);
            for (int i = 0; i < w * h; ++i) {
                // Scales to 8 bits, with max / 2 added to round: a 4-bit 7 gives (1785 + 7) / 15 =
                // 119. Where white is zero, the same sample shows as 255 - 119 = 136.
                unsigned grey = (s.Samples[i] * 255u + max / 2) / max;
                if (photometric == PHOTOMETRIC_MINISWHITE) grey = 255 - grey;
                ASSERT_NEAR(int(bmp.Pixel(i % w, i / w) & 0xFF), int(grey), 1) << i;
            }
        }
    for (int bits : {2, 4, 8}) {
        SCOPED_TRACE("palette " + std::to_string(bits));
        TiffSpec s;
        s.Width = w, s.Height = h, s.SamplesPerPixel = 1, s.BitsPerSample = bits, s.Photometric = PHOTOMETRIC_PALETTE;
        const unsigned n = 1u << bits;
        // The map holds all reds, then all greens, then all blues. With 4 entries, green starts at
        // 4 and blue at 8.
        s.ColorMap.resize(3 * n);
        for (unsigned i = 0; i < n; ++i) {
            // Map values have 16 bits; the factor 257 makes the high byte equal the intended 8-bit
            // colour. Entry 1 has 997 % 256 = 229, stored as 58853, and 58853 >> 8 is 229 again.
            s.ColorMap[i] = std::uint16_t(i * 997 % 256 * 257);
            s.ColorMap[n + i] = std::uint16_t((255 - i) * 257);
            s.ColorMap[2 * n + i] = std::uint16_t(i * 3 % 256 * 257);
        }
        for (int i = 0; i < w * h; ++i) s.Samples.push_back(std::uint16_t(i * 7 % n));
        const TBitmap bmp = Decode(fixtures::EncodeTiff(s));
        ASSERT_EQ(bmp.PixelFormat(), tk::pf8bit);
        ASSERT_EQ(bmp.Palette().size(), n);
        // Palette entries are 0x00RRGGBB, the reverse of the 0x00BBGGRR that Pixel returns, so red
        // is shifted up here.
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(bmp.Palette()[i], (s.ColorMap[i] >> 8) << 16 | (s.ColorMap[n + i] >> 8) << 8 | s.ColorMap[2 * n + i] >> 8);
        for (int i = 0; i < w * h; ++i) ASSERT_EQ(bmp.ScanLine(i / w)[i % w], s.Samples[i]) << i;
    }
}

TEST(TiffFormats, AlphaAndCmykGive32Bits) {
    const Picture rgba = fixtures::Card(13, 9, 4), greyAlpha = fixtures::Card(13, 9, 2);
    TBitmap bmp = Decode(fixtures::EncodeTiff(fixtures::TiffOf(rgba)));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_TRUE(fixtures::LooksLike(bmp, rgba, 1)) << "unassociated alpha over white";
    EXPECT_EQ(bmp.ScanLine(0)[3], 0xFF);

    bmp = Decode(fixtures::EncodeTiff(fixtures::TiffOf(greyAlpha)));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_TRUE(fixtures::LooksLike(bmp, greyAlpha, 1)) << "grey with unassociated alpha over white";

    TiffSpec associated = fixtures::TiffOf(rgba);
    associated.ExtraSample = EXTRASAMPLE_ASSOCALPHA;
    // Associated alpha means the colours are stored already multiplied by it: 200 at alpha 128
    // becomes (25600 + 127) / 255 = 100. This rounding comes on top of the reader's own, so the
    // check below allows 2 instead of 1.
    for (std::size_t i = 0; i < associated.Samples.size(); i += 4)
        for (int c = 0; c < 3; ++c) associated.Samples[i + c] = std::uint16_t((associated.Samples[i + c] * associated.Samples[i + 3] + 127) / 255);
    bmp = Decode(fixtures::EncodeTiff(associated));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_TRUE(fixtures::LooksLike(bmp, rgba, 2)) << "associated alpha over white";

    // CMYK: left half red (magenta + yellow), right half blue (cyan + magenta).
    TiffSpec cmyk;
    cmyk.Width = 8, cmyk.Height = 2, cmyk.SamplesPerPixel = 4, cmyk.Photometric = PHOTOMETRIC_SEPARATED;
    // Samples run cyan, magenta, yellow, black, with 255 as full ink. Pixels 0 to 3 are 0, 255,
    // 255, 0 and the others 255, 255, 0, 0.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x) cmyk.Samples.insert(cmyk.Samples.end(), {std::uint16_t(x < 4 ? 0 : 255), 255, std::uint16_t(x < 4 ? 255 : 0), 0});
    bmp = Decode(fixtures::EncodeTiff(cmyk));
    EXPECT_EQ(bmp.PixelFormat(), tk::pf32bit);
    EXPECT_EQ(bmp.Pixel(1, 1), 0x0000FFu);
    EXPECT_EQ(bmp.Pixel(6, 0), 0xFF0000u);
}

TEST(TiffFormats, OnlyTheFirstPageIsRead) {
    const Picture card = fixtures::Card(10, 6);
    TiffSpec s = fixtures::TiffOf(card);
    s.SecondPage = true;
    EXPECT_TRUE(fixtures::LooksLike(Decode(fixtures::EncodeTiff(s)), card, 0));
}

TEST(TiffOrientation, TheOrientationTagTurnsThePictureUpright) {
    const Picture upright = fixtures::Card(9, 5);
    for (int o = 1; o <= 8; ++o)
        for (int tile : {0, 16}) {
            SCOPED_TRACE(std::to_string(o) + (tile ? " tiled" : ""));
            TiffSpec s = fixtures::TiffOf(fixtures::StoredFor(o, upright), o);
            // A tile of 16 is larger than the 9 x 5 or 5 x 9 picture stored in it, so the padding
            // must not be turned into view.
            s.TileSize = tile;
            EXPECT_TRUE(fixtures::LooksLike(Decode(fixtures::EncodeTiff(s)), upright, 0));
        }
}

// The first directory of a little-endian TIFF as libtiff writes it.
std::size_t FirstIfd(const Bytes& f) { return std::size_t(f[4]) | std::size_t(f[5]) << 8 | std::size_t(f[6]) << 16 | std::size_t(f[7]) << 24; }

// Sets the value of a one-value SHORT or LONG entry of the first directory (a SHORT becomes a
// LONG for a value beyond 16 bits).
Bytes WithTag(Bytes f, std::uint16_t tag, std::uint32_t value) {
    const std::size_t ifd = FirstIfd(f);
    const std::size_t count = f[ifd] | f[ifd + 1] << 8;
    for (std::size_t i = 0; i < count; ++i) {
        // A directory is a 2-byte count followed by 12-byte entries: tag at 0, type at 2, number
        // of values at 4 and the value at 8. Entry 1 therefore starts at ifd + 14.
        const std::size_t e = ifd + 2 + 12 * i;
        if ((f[e] | f[e + 1] << 8) != tag) continue;
        const int type = f[e + 2] | f[e + 3] << 8;
        if (type == TIFF_SHORT && value <= 0xFFFF) {
            fixtures::Put16(f, e + 8, value);
        } else {
            // The type has to change along with the value: read as a SHORT, 70000 would come out
            // as 70000 - 65536 = 4464.
            fixtures::Put16(f, e + 2, TIFF_LONG);
            fixtures::Put32(f, e + 8, value);
        }
        return f;
    }
    // The ASSERT macros need a function returning void, so this records the failure and goes on to
    // return the file unchanged.
    ADD_FAILURE() << "no tag " << tag;
    return f;
}

TEST(TiffHostile, TruncatedLyingAndOversizedFilesGiveClearErrors) {
    TiffSpec spec = fixtures::TiffOf(fixtures::Card(40, 30));
    // One strip for all 30 rows makes the strip offset and byte count single values held in the
    // entry itself, which is what WithTag can overwrite.
    spec.RowsPerStrip = 30;
    const Bytes good = fixtures::EncodeTiff(spec);
    spec.Compression = COMPRESSION_ADOBE_DEFLATE;
    const Bytes deflated = fixtures::EncodeTiff(spec);
    // The case cut at half the file relies on this: were the directory in the first half, the cut
    // could leave it readable.
    ASSERT_GT(FirstIfd(good), good.size() / 2) << "libtiff writes the directory after the pixels";
    Bytes hugeCount = good;
    fixtures::Put16(hugeCount, FirstIfd(good), 0xFFFF);
    Bytes selfLoop = good;  // a directory count that reaches past the file's end
    // Bytes 4 to 7 of the header say where the first directory is. Three bytes before the end
    // there is room for the count and a single byte of an entry.
    fixtures::Put32(selfLoop, 4, std::uint32_t(good.size() - 3));
    const Bytes heic = fixtures::EncodeHeic(fixtures::Blocks(16, 16));
    struct Case {
        const char* Name;
        Bytes File;
        std::string Error;  // "" for any text that starts "TIFF image is not valid"
    };
    // An empty text is used where the rest of the message is left open. Width 70000 with 30 rows
    // is just 2.1 million pixels, so that file is refused for its side and not for its area.
    const Case cases[] = {
        {"cut in the header", Bytes(good.begin(), good.begin() + 6), tk::kTiffTruncatedText},
        {"cut before the directory", Bytes(good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)), tk::kTiffTruncatedText},
        {"compressed strip longer than the file", WithTag(deflated, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0u), tk::kTiffTruncatedText},
        {"compressed strip beyond the file", WithTag(deflated, TIFFTAG_STRIPOFFSETS, 0x7FFFFFF0u), tk::kTiffTruncatedText},
        {"strip beyond the file", WithTag(good, TIFFTAG_STRIPOFFSETS, 0x7FFFFFF0u), tk::kTiffTruncatedText},
        {"directory claiming 65535 entries", hugeCount, ""},
        {"directory at the file's end", selfLoop, ""},
        {"width claiming 200 megapixels", WithTag(WithTag(good, TIFFTAG_IMAGEWIDTH, 20000), TIFFTAG_IMAGELENGTH, 10000), "too large"},
        {"width beyond 65535", WithTag(good, TIFFTAG_IMAGEWIDTH, 70000), "too large"},
        {"width 0", WithTag(good, TIFFTAG_IMAGEWIDTH, 0), ""},
        {"65535 samples per pixel", WithTag(good, TIFFTAG_SAMPLESPERPIXEL, 0xFFFF), ""},
        {"unknown compression", WithTag(good, TIFFTAG_COMPRESSION, 12345), ""},
        {"a HEIC", heic, "TIFF image is not valid: no TIFF header (the file is a HEIF picture)"},
    };
    // libtiff mends the byte count of a lone uncompressed strip from the picture's size.
    EXPECT_TRUE(fixtures::LooksLike(Decode(WithTag(good, TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0u)), fixtures::Card(40, 30), 0));
    for (const Case& c : cases) {
        TBitmap bmp;
        bmp.NewPicture(tk::pf24bit, 3, 2);
        const std::string error = fixtures::ErrorOf([&] { tk::LoadTiffFromMemory(c.File.data(), c.File.size(), bmp); });
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        if (c.Error.empty())
            EXPECT_EQ(error.rfind("TIFF image is not valid: ", 0), 0u) << c.Name << ": " << error;
        else
            EXPECT_EQ(error, c.Error) << c.Name;
        EXPECT_EQ(bmp.Width(), 3) << c.Name << ": the bitmap must stay as it was";
    }
}

TEST(TiffHostile, ADecompressionBombIsRefusedByItsDirectory) {
    TiffSpec s;
    s.Width = s.Height = 2100;
    s.SamplesPerPixel = 1;
    s.Photometric = PHOTOMETRIC_MINISBLACK;
    s.Compression = COMPRESSION_ADOBE_DEFLATE;
    s.RowsPerStrip = 2100;
    s.Samples.assign(std::size_t(2100) * 2100, 0);
    const Bytes bomb = fixtures::EncodeTiff(s);
    ASSERT_LT(bomb.size(), 30'000u) << "4.4 megapixels in a small file";
    // Set after encoding, so it applies to the decode alone. 2100 x 2100 is 4,410,000 pixels, just
    // over the limit, and the destructor puts the former limit back for later tests.
    fixtures::PixelLimit limit(4'000'000);
    EXPECT_EQ(fixtures::ErrorOf([&] { Decode(bomb); }), "too large");
}

TEST(TiffFiles, LoadTiffFileReadsAFile) {
    fixtures::TempDir dir;
    const auto path = dir.Write("card.tif", fixtures::EncodeTiff(fixtures::TiffOf(fixtures::Card(6, 4))));
    TBitmap bmp;
    tk::LoadTiffFile(path, bmp);
    EXPECT_TRUE(fixtures::LooksLike(bmp, fixtures::Card(6, 4), 0));
    // `bmp` still holds the card here; a path that does not exist must raise the open error and
    // not one about the TIFF content.
    EXPECT_THROW(tk::LoadTiffFile(dir.Path() / "missing.tif", bmp), tk::EFOpenError);
}

}  // namespace
