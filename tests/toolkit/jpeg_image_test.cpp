// The JPEG reader on pictures encoded here with libjpeg (colour, grayscale, CMYK, YCCK,
// progressive, cut short, broken) and on the demo photos.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "toolkit/JpegImage.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/reader_support.h"

#include <jerror.h>

using fixtures::Bytes;
using fixtures::JpegSpec;
using tk::TBitmap;
using tk::TJpegImage;

namespace {

TBitmap Decode(const Bytes& b) {
    TJpegImage jpeg;
    jpeg.LoadFromMemory(b);
    return std::move(jpeg.Bitmap());
}

// Channel-wise closeness of two 0x00BBGGRR colours.
::testing::AssertionResult Near(tk::TColor actual, tk::TColor expected, int tolerance) {
    for (int shift : {0, 8, 16}) {
        const int a = int(actual >> shift & 0xFF), e = int(expected >> shift & 0xFF);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
    }
    return ::testing::AssertionSuccess();
}

int ErrorCode(const std::function<void()>& f) {
    try {
        f();
    } catch (const tk::EJpegError& e) {
        // The decoder's number, then perhaps what the file really is.
        const std::string text = e.what(), number = "JPEG error #" + std::to_string(e.Code());
        EXPECT_TRUE(text == number || text.rfind(number + " (the file is a ", 0) == 0) << text;
        return e.Code();
    }
    ADD_FAILURE() << "no JPEG error";
    return -100;
}

JpegSpec Colour(int w, int h, bool progressive) {
    JpegSpec s;
    s.Width = w;
    s.Height = h;
    s.Progressive = progressive;
    s.Pixels = fixtures::QuadrantsRgb(w, h);
    return s;
}

TEST(JpegColour, BaselineAndProgressiveGive24BitBlueGreenRed) {
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const TBitmap bmp = Decode(fixtures::EncodeJpeg(Colour(64, 48, progressive)));
        ASSERT_EQ(bmp.PixelFormat(), tk::pf24bit);
        ASSERT_EQ(bmp.Width(), 64);
        ASSERT_EQ(bmp.Height(), 48);
        EXPECT_TRUE(Near(bmp.Pixel(8, 8), 0x0000FF, 6));     // red
        EXPECT_TRUE(Near(bmp.Pixel(56, 8), 0x00FF00, 6));    // green
        EXPECT_TRUE(Near(bmp.Pixel(8, 40), 0xFF0000, 6));    // blue
        EXPECT_TRUE(Near(bmp.Pixel(56, 40), 0xFFFFFF, 6));   // white
        // Byte order in the rows: blue, green, red.
        const std::uint8_t* p = bmp.ScanLine(8) + 3 * 8;
        EXPECT_LT(p[0], 8);
        EXPECT_GT(p[2], 247);
    }
}

TEST(JpegGray, GrayscaleGives8BitWith236GreysFromTheQuantizer) {
    for (bool progressive : {false, true}) {
        JpegSpec s;
        s.Width = 256;
        s.Height = 8;
        s.In = JCS_GRAYSCALE;
        s.Progressive = progressive;
        s.Pixels = fixtures::GrayRamp(256, 8);
        const TBitmap bmp = Decode(fixtures::EncodeJpeg(s));
        ASSERT_EQ(bmp.PixelFormat(), tk::pf8bit);
        const auto& pal = bmp.Palette();
        ASSERT_EQ(pal.size(), 236u);
        EXPECT_EQ(pal.front(), 0x000000u);
        EXPECT_EQ(pal.back(), 0xFFFFFFu);
        for (std::size_t i = 0; i < pal.size(); ++i) {
            ASSERT_EQ(pal[i] & 0xFF, pal[i] >> 16) << i;
            ASSERT_EQ(pal[i] & 0xFF, pal[i] >> 8 & 0xFF) << i;
            if (i > 0) {
                ASSERT_GT(pal[i], pal[i - 1]);
            }
        }
        for (int x = 0; x < 256; x += 5) ASSERT_TRUE(Near(bmp.Pixel(x, 4), x * 0x010101u, 6)) << x;
    }
}

// Four-component pictures: left half red, right half blue, written with the ink values as the
// file's convention wants them.
Bytes CmykFile(bool adobe, bool ycck, const Bytes& app1 = {}) {
    JpegSpec s;
    s.Width = 32;
    s.Height = 16;
    s.In = JCS_CMYK;
    s.AdobeMarker = adobe;
    if (ycck) s.Stored = JCS_YCCK;
    s.Pixels.resize(32 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // ink: red = magenta + yellow, blue = cyan + magenta
            std::uint8_t ink[4] = {std::uint8_t(x < 16 ? 0 : 255), 255, std::uint8_t(x < 16 ? 255 : 0), 0};
            std::uint8_t* p = s.Pixels.data() + (y * 32 + x) * 4;
            for (int i = 0; i < 4; ++i) p[i] = adobe ? std::uint8_t(255 - ink[i]) : ink[i];
        }
    s.App1 = app1;
    return fixtures::EncodeJpeg(s);
}

TEST(JpegCmyk, CmykAndYcckGive32BitBlueGreenRedWithAdobeInversion) {
    struct Case {
        const char* Name;
        bool Adobe, Ycck;
    };
    for (const Case c : {Case{"Adobe CMYK", true, false}, Case{"plain CMYK", false, false}, Case{"YCCK", true, true}}) {
        SCOPED_TRACE(c.Name);
        TJpegImage jpeg;
        jpeg.LoadFromMemory(CmykFile(c.Adobe, c.Ycck));
        EXPECT_EQ(jpeg.Components(), 4);
        const TBitmap& bmp = jpeg.Bitmap();
        ASSERT_EQ(bmp.PixelFormat(), tk::pf32bit);
        EXPECT_TRUE(Near(bmp.Pixel(4, 8), 0x0000FF, 8));
        EXPECT_TRUE(Near(bmp.Pixel(28, 8), 0xFF0000, 8));
        EXPECT_EQ(bmp.ScanLine(0)[3], 0xFF);
    }
}

// Where the entropy-coded data of the scan that starts at `sos` begins and ends.
std::pair<std::size_t, std::size_t> ScanData(const Bytes& file, std::size_t sos) {
    const std::size_t begin = sos + 2 + (std::size_t(file[sos + 2]) << 8 | file[sos + 3]);
    std::size_t end = begin;
    while (end + 1 < file.size() &&
           !(file[end] == 0xFF && file[end + 1] != 0x00 && (file[end + 1] < 0xD0 || file[end + 1] > 0xD7)))
        ++end;
    return {begin, end};
}

std::vector<std::size_t> ScanStarts(const Bytes& file) {
    std::vector<std::size_t> sos;
    for (std::size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) sos.push_back(i);
    return sos;
}

// Cut in the middle of the entropy-coded data (of the middle scan when progressive): the
// decoder warns and fills. A cut inside a marker segment can be fatal for the decoder; that is
// the decoder's call and raises its error like any other.
TEST(JpegTruncated, ACutFileDecodesAsFarAsItGoesWithoutError) {
    for (bool progressive : {false, true}) {
        SCOPED_TRACE(progressive ? "progressive" : "baseline");
        const Bytes whole = fixtures::EncodeJpeg(Colour(128, 128, progressive));
        const auto starts = ScanStarts(whole);
        const auto [begin, end] = ScanData(whole, starts[starts.size() / 2]);
        const Bytes file(whole.begin(), whole.begin() + (begin + end) / 2);
        TBitmap bmp;
        ASSERT_NO_THROW(bmp = Decode(file));
        ASSERT_EQ(bmp.Width(), 128);
        ASSERT_EQ(bmp.Height(), 128);
        // The top-left quadrant lies in the first half of the data (for the progressive file
        // its first scans, so its colour is roughly there).
        EXPECT_TRUE(Near(bmp.Pixel(10, 10), 0x0000FF, progressive ? 60 : 6));
        if (!progressive) {
            // Below the cut the decoder fills: not the white of the original.
            const TBitmap full = Decode(whole);
            EXPECT_TRUE(Near(full.Pixel(120, 120), 0xFFFFFF, 6));
            EXPECT_FALSE(Near(bmp.Pixel(120, 120), 0xFFFFFF, 30));
        }
    }
}

TEST(JpegTruncated, ADemoPhotoCutInHalfKeepsItsTopHalf) {
    const std::filesystem::path path = std::filesystem::path(TAMBLET_DEMO_DIR) / "sample1.jpg";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "demo photos not fetched: " << path;
    const Bytes whole = tk::ReadWholeFile(path);
    const TBitmap full = Decode(whole);
    const TBitmap half = Decode(Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    ASSERT_EQ(half.Width(), full.Width());
    ASSERT_EQ(half.Height(), full.Height());
    EXPECT_EQ(0, std::memcmp(half.ScanLine(0), full.ScanLine(0), full.RowPixelBytes()));
    EXPECT_EQ(0, std::memcmp(half.ScanLine(full.Height() / 8), full.ScanLine(full.Height() / 8), full.RowPixelBytes()));
    EXPECT_NE(0, std::memcmp(half.ScanLine(full.Height() - 1), full.ScanLine(full.Height() - 1), full.RowPixelBytes()));
}

TEST(JpegErrors, DataThatIsNoJpegGivesTheDecodersMessageNumber) {
    const Bytes bmp = {'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(ErrorCode([&] { TJpegImage().LoadFromMemory(bmp); }), JERR_NO_SOI);
    try {
        TJpegImage().LoadFromMemory(bmp);
    } catch (const tk::EJpegError& e) {
        EXPECT_STREQ(e.what(), "JPEG error #53 (the file is a BMP picture)");
    }
    try {
        TJpegImage().LoadFromMemory(Bytes{1, 2, 3, 4});
    } catch (const tk::EJpegError& e) {
        EXPECT_STREQ(e.what(), "JPEG error #53") << "nothing to name";
    }
    EXPECT_EQ(ErrorCode([&] { TJpegImage().LoadFromMemory(Bytes{}); }), JERR_INPUT_EMPTY);
    EXPECT_EQ(ErrorCode([&] { TJpegImage().LoadFromMemory(Bytes{0xFF}); }), JERR_NO_SOI);
    // A header cut before the frame: the decoder runs out of data reading markers.
    Bytes file = fixtures::EncodeJpeg(Colour(16, 16, false));
    file.resize(40);
    EXPECT_EQ(ErrorCode([&] { TJpegImage().LoadFromMemory(file); }), JERR_NO_IMAGE);
}

// A first progressive scan with an impossible spectral selection passes the header and fails
// when decoding starts.
TEST(JpegErrors, BrokenScanFailsAtDecodingWithTheDecodersNumber) {
    Bytes file = fixtures::EncodeJpeg(Colour(16, 16, true));
    std::size_t sos = 0;
    for (std::size_t i = 2; i + 1 < file.size(); ++i)
        if (file[i] == 0xFF && file[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    ASSERT_GT(sos, 0u);
    const std::size_t n = file[sos + 4];  // components in scan
    file[sos + 5 + 2 * n + 1] = 5;        // Se of a DC scan must be 0
    TJpegImage jpeg;
    ASSERT_NO_THROW(jpeg.LoadFromMemory(file));
    EXPECT_EQ(ErrorCode([&] { jpeg.Bitmap(); }), JERR_BAD_PROGRESSION);
}

TEST(JpegLimits, HeaderSizesBeyondTheLimitAreRefusedBeforeDecoding) {
    const Bytes small = fixtures::EncodeJpeg(Colour(16, 16, false));
    for (auto [w, h] : {std::pair{20000, 10000}, std::pair{65500, 65500}, std::pair{10001, 10000}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        TJpegImage jpeg;
        EXPECT_THROW(jpeg.LoadFromMemory(fixtures::WithJpegSize(small, std::uint16_t(w), std::uint16_t(h))),
                     tk::EPictureTooLarge);
    }
    // Just inside the limit the header is accepted (not decoded here).
    TJpegImage jpeg;
    EXPECT_NO_THROW(jpeg.LoadFromMemory(fixtures::WithJpegSize(small, 10000, 10000)));
    EXPECT_EQ(jpeg.Width(), 10000);
}

TEST(JpegLimits, ALoweredLimitAppliesToDecoding) {
    const std::int64_t previous = tk::SetMaxPicturePixels(100);
    EXPECT_THROW(Decode(fixtures::EncodeJpeg(Colour(16, 16, false))), tk::EPictureTooLarge);
    tk::SetMaxPicturePixels(previous);
    EXPECT_NO_THROW(Decode(fixtures::EncodeJpeg(Colour(16, 16, false))));
}

// A progressive file whose scan is repeated over and over: each repetition is only a warning
// for the decoder, so only the scan limit stops it.
TEST(JpegLimits, EndlessScansAreCutOff) {
    const Bytes file = fixtures::EncodeJpeg(Colour(16, 16, true));
    const auto sos = ScanStarts(file);
    ASSERT_GE(sos.size(), 3u);
    const Bytes scan(file.begin() + sos[1], file.begin() + sos[2]);
    auto withCopies = [&](int copies) {
        Bytes out(file.begin(), file.begin() + sos[2]);
        for (int i = 0; i < copies; ++i) out.insert(out.end(), scan.begin(), scan.end());
        out.insert(out.end(), file.begin() + sos[2], file.end());
        return out;
    };
    EXPECT_NO_THROW(Decode(withCopies(20)));
    try {
        Decode(withCopies(tk::kMaxJpegScans + 10));
        FAIL() << "no error";
    } catch (const tk::EJpegError& e) {
        EXPECT_STREQ(e.what(), "JPEG picture has too many scans");
    }
}

TEST(JpegObject, DecodesOnceAndRefusesUseBeforeLoading) {
    TJpegImage jpeg;
    EXPECT_THROW(jpeg.Bitmap(), std::logic_error);
    jpeg.LoadFromMemory(fixtures::EncodeJpeg(Colour(16, 8, false)));
    EXPECT_EQ(jpeg.Width(), 16);
    EXPECT_EQ(jpeg.Height(), 8);
    TBitmap* first = &jpeg.Bitmap();
    EXPECT_EQ(first, &jpeg.Bitmap());
    // A failed load leaves nothing usable behind.
    EXPECT_THROW(jpeg.LoadFromMemory(Bytes{1, 2, 3}), tk::EJpegError);
    EXPECT_THROW(jpeg.Bitmap(), std::logic_error);
}

TEST(JpegOrientation, TheExifOrientationTurnsThePictureUprightBeforeAnyoneSeesIt) {
    const fixtures::Picture upright = fixtures::Tiles(48, 32);
    for (int o = 1; o <= 8; ++o)
        for (bool motorola : {false, true}) {
            SCOPED_TRACE(std::to_string(o) + (motorola ? " Motorola" : " Intel"));
            TJpegImage jpeg;
            jpeg.LoadFromMemory(fixtures::EncodeJpegWithExif(fixtures::StoredFor(o, upright), fixtures::ExifBlock(o, motorola), 100));
            EXPECT_EQ(jpeg.Orientation(), o);
            EXPECT_EQ(jpeg.Width(), 48) << "the upright size, known from the header";
            EXPECT_EQ(jpeg.Height(), 32);
            EXPECT_TRUE(fixtures::LooksLike(jpeg.Bitmap(), upright, 6));
        }
}

TEST(JpegOrientation, TheBitCountStaysAndABrokenExifBlockCountsAsUpright) {
    // A grey picture stays 8-bit and a CMYK one 32-bit when turned.
    JpegSpec grey;
    grey.Width = 16, grey.Height = 8, grey.In = JCS_GRAYSCALE, grey.Pixels = fixtures::GrayRamp(16, 8);
    grey.App1 = fixtures::ExifBlock(6);
    TJpegImage jpeg;
    jpeg.LoadFromMemory(fixtures::EncodeJpeg(grey));
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), tk::pf8bit);
    EXPECT_EQ(jpeg.Bitmap().Width(), 8);
    EXPECT_TRUE(Near(jpeg.Bitmap().Pixel(0, 0), 0x000000, 6)) << "turned clockwise: the ramp runs downwards";
    EXPECT_TRUE(Near(jpeg.Bitmap().Pixel(7, 15), 0xFFFFFF, 6));

    jpeg.LoadFromMemory(CmykFile(true, false, fixtures::ExifBlock(8)));
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), tk::pf32bit);
    EXPECT_EQ(jpeg.Bitmap().Height(), 32);
    EXPECT_TRUE(Near(jpeg.Bitmap().Pixel(4, 28), 0x0000FF, 8)) << "red left half now at the bottom";

    JpegSpec colour = Colour(16, 8, false);
    colour.App1 = fixtures::ExifBlock(3);
    jpeg.LoadFromMemory(fixtures::EncodeJpeg(colour));
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), tk::pf24bit);
    EXPECT_TRUE(Near(jpeg.Bitmap().Pixel(1, 1), 0xFFFFFF, 8)) << "turned 180°: white now top left";

    // A cut EXIF block, one that is not EXIF at all, and an orientation of 9: upright.
    const Bytes exif = fixtures::ExifBlock(6);
    for (const Bytes& app1 : {Bytes(exif.begin(), exif.begin() + 20), Bytes{'E', 'x', 'i', 'f', 0, 0, 'x'},
                              Bytes{'h', 't', 't', 'p', ':', '/', '/'}}) {
        colour.App1 = app1;
        jpeg.LoadFromMemory(fixtures::EncodeJpeg(colour));
        EXPECT_EQ(jpeg.Orientation(), 1);
        EXPECT_EQ(jpeg.Bitmap().Width(), 16);
        EXPECT_TRUE(Near(jpeg.Bitmap().Pixel(1, 1), 0x0000FF, 8));
    }
}

TEST(JpegFiles, DemoPhotosDecodeAt24Bits) {
    const std::filesystem::path dir = TAMBLET_DEMO_DIR;
    if (!std::filesystem::exists(dir / "sample1.jpg")) GTEST_SKIP() << "demo photos not fetched into " << dir;
    for (int i = 1; i <= 6; ++i) {
        const auto path = dir / ("sample" + std::to_string(i) + ".jpg");
        SCOPED_TRACE(path.string());
        TJpegImage jpeg;
        jpeg.LoadFromFile(path);
        const TBitmap& bmp = jpeg.Bitmap();
        EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
        EXPECT_EQ(bmp.Width(), jpeg.Width());
        EXPECT_GT(bmp.Width() * bmp.Height(), 100000);
    }
}

TEST(JpegFiles, AWebPNamedJpgFailsWithTheJpegError) {
    const std::filesystem::path path = std::filesystem::path(TAMBLET_SHARED_DIR) / "faces-dev" / "img47.jpg";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << path << " is not there";
    EXPECT_EQ(ErrorCode([&] { TJpegImage().LoadFromFile(path); }), JERR_NO_SOI);
    try {
        TJpegImage().LoadFromFile(path);
    } catch (const tk::EJpegError& e) {
        EXPECT_STREQ(e.what(), "JPEG error #53 (the file is a WebP picture)");
    }
    EXPECT_THROW(TJpegImage().LoadFromFile(path.parent_path() / "no-such-file.jpg"), tk::EFOpenError);
}

}  // namespace
