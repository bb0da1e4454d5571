// TBitmap: storage of every pixel format, resizing, taking over, the pixel copy into a
// caller's buffer, conversions and the size limits.
#include <gtest/gtest.h>

#include <cstring>

#include "toolkit/Bitmap.h"
#include "toolkit/PictureLimits.h"

using tk::TBitmap;

namespace {

// The buffer size and line length passed to CopyPixels here are both usable, so the expected 0
// comes from the bitmap having no rows, not from a refused argument.
TEST(Bitmap, StartsEmptyAsADeviceBitmapThatCopiesNothing) {
    TBitmap bmp;
    EXPECT_EQ(bmp.PixelFormat(), tk::pfDevice);
    EXPECT_EQ(bmp.Width(), 0);
    EXPECT_EQ(bmp.Height(), 0);
    EXPECT_TRUE(bmp.Empty());
    std::uint8_t buf[16];
    EXPECT_EQ(bmp.CopyPixels(buf, sizeof buf, 4), 0u);
    EXPECT_TRUE(bmp.ToQImage().isNull());
    EXPECT_EQ(&bmp.Canvas().Bitmap(), &bmp);
}

TEST(Bitmap, RowsAreFourByteAlignedAndHoldWholeBytesOfPixels) {
    // Stride is RowBytes rounded up to a multiple of four. Bits counts stored bits per pixel,
    // which is why pf15bit expects 16.
    struct Case {
        tk::TPixelFormat Format;
        int Width;
        std::size_t Stride, RowBytes;
        int Bits;
    };
    // For example, 33 one-bit pixels need 5 bytes and a stride of 8, and 641 pixels of three bytes
    // need 1923 bytes and a stride of 1924.
    const Case cases[] = {
        {tk::pf1bit, 33, 8, 5, 1},     {tk::pf1bit, 7, 4, 1, 1},   {tk::pf4bit, 3, 4, 2, 4},
        {tk::pf8bit, 10, 12, 10, 8},   {tk::pf15bit, 3, 8, 6, 16}, {tk::pf16bit, 3, 8, 6, 16},
        {tk::pf24bit, 641, 1924, 1923, 24}, {tk::pf24bit, 1, 4, 3, 24}, {tk::pf32bit, 5, 20, 20, 32},
        {tk::pfDevice, 5, 20, 20, 32},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Format) + " width " + std::to_string(c.Width));
        TBitmap bmp;
        bmp.NewPicture(c.Format, c.Width, 3);
        EXPECT_EQ(bmp.PixelFormat(), c.Format);
        EXPECT_EQ(bmp.StrideBytes(), c.Stride);
        EXPECT_EQ(bmp.RowPixelBytes(), c.RowBytes);
        EXPECT_EQ(bmp.BitsPerPixel(), c.Bits);
        // The difference is signed, so this also fixes the order of the rows: row 1 lies after row
        // 0 in memory.
        EXPECT_EQ(bmp.ScanLine(1) - bmp.ScanLine(0), std::ptrdiff_t(c.Stride));
        // Black: zero bytes, the fourth byte of 32-bit pixels opaque.
        const bool opaque = c.Bits == 32;
        // The loop runs over the whole stride, so padding must be zero too. At 32 bits a row has
        // no padding, and every byte with i % 4 == 3 is a pixel's fourth byte.
        for (int y = 0; y < 3; ++y)
            for (std::size_t i = 0; i < c.Stride; ++i) ASSERT_EQ(bmp.ScanLine(y)[i], opaque && i % 4 == 3 ? 0xFF : 0);
    }
}

TEST(Bitmap, SizingAnEmptyBitmapGivesAWhiteDeviceBitmapAndResizingKeepsPixels) {
    TBitmap bmp;
    // A width without a height still counts as empty; pixels appear once both sides are above
    // zero.
    bmp.SetWidth(50);
    EXPECT_EQ(bmp.Width(), 50);
    EXPECT_TRUE(bmp.Empty());
    bmp.SetHeight(40);
    EXPECT_EQ(bmp.PixelFormat(), tk::pfDevice);
    EXPECT_EQ(bmp.Pixel(49, 39), tk::clWhite);

    TBitmap rgb;
    rgb.NewPicture(tk::pf24bit, 2, 2);
    // The offset skips the three bytes of pixel 0 and then blue and green of pixel 1. Pixel()
    // carries red in its low byte, hence the plain 200 expected below.
    rgb.ScanLine(1)[3 + 2] = 200;  // red of (1, 1)
    rgb.SetSize(3, 3);
    EXPECT_EQ(rgb.PixelFormat(), tk::pf24bit);
    EXPECT_EQ(rgb.Pixel(1, 1), 200u);
    EXPECT_EQ(rgb.Pixel(0, 0), 0u);
    EXPECT_EQ(rgb.Pixel(2, 2), tk::clWhite);
    EXPECT_EQ(rgb.Pixel(2, 0), tk::clWhite);

    TBitmap pal;
    pal.NewPicture(tk::pf8bit, 2, 1);
    // Palette entries are 0xRRGGBB while Pixel() answers 0xBBGGRR, so entry 0x445566 reads back as
    // 0x665544.
    pal.SetPalette({0x112233, 0x445566});
    pal.ScanLine(0)[1] = 1;
    // Columns gained by a palette bitmap hold index 0 and therefore show the first palette entry,
    // unlike the white that a 24-bit bitmap gets.
    pal.SetWidth(4);
    EXPECT_EQ(pal.Palette().size(), 2u);
    EXPECT_EQ(pal.Pixel(1, 0), 0x665544u);
    EXPECT_EQ(pal.Pixel(3, 0), 0x332211u);  // index 0
}

TEST(Bitmap, TakingOverCopiesOrStealsAndEachCopyDrawsOnItself) {
    TBitmap a;
    a.NewPicture(tk::pf8bit, 4, 2);
    a.SetPalette({0x0000FF, 0xFF0000});
    a.ScanLine(1)[2] = 1;
    a.Canvas().Pen.Color = tk::clRed;

    TBitmap copy(a);
    // A canvas refers to the bitmap it draws on. If the copy kept the source's reference, drawing
    // on the copy would change the source.
    EXPECT_EQ(&copy.Canvas().Bitmap(), &copy);
    EXPECT_EQ(copy.Canvas().Pen.Color, tk::clRed);
    EXPECT_EQ(copy.Pixel(2, 1), 0x0000FFu);
    copy.ScanLine(1)[2] = 0;
    EXPECT_EQ(a.ScanLine(1)[2], 1);  // independent pixels

    TBitmap b;
    b.Assign(a);
    EXPECT_EQ(b.Palette(), a.Palette());
    EXPECT_EQ(b.PixelFormat(), tk::pf8bit);

    // The address is taken before the move. Finding it again in the new owner proves that the
    // pixel block was handed over and not copied.
    const std::uint8_t* pixels = a.ScanLine(0);
    TBitmap moved(std::move(a));
    EXPECT_EQ(moved.ScanLine(0), pixels);
    EXPECT_EQ(&moved.Canvas().Bitmap(), &moved);
    // Reading the moved-from bitmap is deliberate: a move must leave it in the state of a newly
    // made one, empty and pfDevice.
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.PixelFormat(), tk::pfDevice);

    TBitmap c;
    c.Assign(std::move(moved));
    EXPECT_EQ(c.ScanLine(0), pixels);
    EXPECT_TRUE(moved.Empty());
}

TEST(BitmapCopyPixels, CutsRowsToTheLineLengthAndNeverWritesPastTheLimit) {
    TBitmap one;
    // A line length of 4 is shorter than the 5 pixel bytes, so each row loses its last byte and
    // three rows fill exactly 12 bytes.
    one.NewPicture(tk::pf1bit, 33, 3);  // 5 bytes of pixels per row
    for (int y = 0; y < 3; ++y) std::memset(one.ScanLine(y), 0x11 * (y + 1), 5);
    std::uint8_t buf[16];
    std::memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(one.CopyPixels(buf, 12, 4), 12u);
    for (int y = 0; y < 3; ++y)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buf[4 * y + i], 0x11 * (y + 1));
    EXPECT_EQ(buf[12], 0xAA);

    TBitmap rgb;
    rgb.NewPicture(tk::pf24bit, 3, 3);  // 9 bytes per row
    for (int y = 0; y < 3; ++y) std::memset(rgb.ScanLine(y), y + 1, 9);
    std::uint8_t big[40];
    std::memset(big, 0xAA, sizeof big);
    // Rows start at 0, 12 and 24, so 30 - 24 = 6 bytes of the third row fit. The result counts the
    // pixel bytes written, without the gaps between rows.
    EXPECT_EQ(rgb.CopyPixels(big, 30, 12), 9u + 9u + 6u);  // the third row is cut at byte 30
    EXPECT_EQ(big[9], 0xAA);                                // row padding is left alone
    EXPECT_EQ(big[24 + 5], 3);
    EXPECT_EQ(big[30], 0xAA);
    // A null buffer, a zero line length and a zero limit each copy nothing and return 0 instead of
    // throwing.
    EXPECT_EQ(rgb.CopyPixels(nullptr, 30, 12), 0u);
    EXPECT_EQ(rgb.CopyPixels(big, 30, 0), 0u);
    EXPECT_EQ(rgb.CopyPixels(big, 0, 12), 0u);
}

TEST(BitmapConvert, ConversionsKeepColoursAsFarAsTheTargetCan) {
    TBitmap src;
    src.NewPicture(tk::pf8bit, 4, 1);
    src.SetPalette({0x0000FF, 0xFF0000, 0x00FF00, 0xFFFFFF});  // blue, red, green, white (RGB)
    for (int x = 0; x < 4; ++x) src.ScanLine(0)[x] = std::uint8_t(x);
    const tk::TColor expected[4] = {0xFF0000, 0x0000FF, 0x00FF00, 0xFFFFFF};  // BGR order

    for (auto target : {tk::pf24bit, tk::pf32bit, tk::pf16bit, tk::pf15bit, tk::pfDevice, tk::pf4bit, tk::pf8bit}) {
        SCOPED_TRACE(target);
        // Each target starts from a fresh copy and passes through 24 bits. Without that step the
        // pf8bit target would already have its format and no palette would have to be built.
        TBitmap b(src);
        b.SetPixelFormat(tk::pf24bit);
        b.SetPixelFormat(target);
        EXPECT_EQ(b.PixelFormat(), target);
        for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel(x, 0), expected[x]) << x;
    }
    TBitmap mono(src);
    mono.SetPixelFormat(tk::pf1bit);
    EXPECT_EQ(mono.Pixel(3, 0), tk::clWhite);
    EXPECT_EQ(mono.Pixel(0, 0), tk::clBlack);
    // pfCustom needs colour masks, which SetPixelFormat has no parameter for.
    EXPECT_THROW(mono.SetPixelFormat(tk::pfCustom), std::invalid_argument);
}

TEST(BitmapQImage, ViewSharesTruecolourPixelsCopiesAreIndependent) {
    TBitmap rgb;
    rgb.NewPicture(tk::pf24bit, 3, 2);
    rgb.ScanLine(0)[0] = 255;  // blue of (0, 0)
    const QImage view = rgb.View();
    EXPECT_EQ(view.format(), QImage::Format_BGR888);
    // Equal addresses prove that the view has no pixels of its own, so it may be used only while
    // the bitmap keeps this block.
    EXPECT_EQ(view.constBits(), rgb.ScanLine(0));
    EXPECT_EQ(view.pixel(0, 0), qRgb(0, 0, 255));
    const QImage copy = rgb.ToQImage();
    rgb.ScanLine(0)[0] = 0;
    EXPECT_EQ(copy.pixel(0, 0), qRgb(0, 0, 255));

    TBitmap four;
    four.NewPicture(tk::pf4bit, 3, 1);
    four.SetPalette({0x000000, 0x123456});
    // The high nibble of a byte is the left pixel, so pixel 2 is the high nibble of byte 1.
    four.ScanLine(0)[1] = 0x10;  // pixel 2 = index 1
    const QImage shown = four.ToQImage();
    EXPECT_EQ(shown.pixel(2, 0), qRgb(0x12, 0x34, 0x56));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(0, 0, 0));
}

TEST(BitmapLimits, PicturesBeyondTheLimitAreRefusedBeforeAllocating) {
    TBitmap bmp;
    bmp.NewPicture(tk::pf24bit, 2, 2);
    // Both sides are within the limit, but 200,000,000 pixels are not. The next two calls have few
    // pixels and fail on the length of one side.
    EXPECT_THROW(bmp.NewPicture(tk::pf24bit, 20000, 10000), tk::EPictureTooLarge);
    EXPECT_THROW(bmp.NewPicture(tk::pf8bit, 70000, 1), tk::EPictureTooLarge);
    EXPECT_THROW(bmp.SetSize(1, 65536), tk::EPictureTooLarge);
    EXPECT_THROW(bmp.NewPicture(tk::pf24bit, -1, 5), std::invalid_argument);
    EXPECT_THROW(bmp.NewCustomPicture({24, 1, 2, 4}, 2, 2), std::invalid_argument);
    // The checks must come before the old pixels are released, otherwise a refused call would lose
    // the 2 × 2 picture.
    EXPECT_EQ(bmp.Width(), 2);  // a refused size changes nothing
    EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
    EXPECT_THROW(bmp.Pixel(2, 0), std::out_of_range);
    EXPECT_THROW(bmp.ScanLine(-1), std::out_of_range);
    // 65535 is the longest side accepted; SetSize above fails with one more.
    EXPECT_NO_THROW(bmp.NewPicture(tk::pf8bit, 65535, 1));
}

}  // namespace
