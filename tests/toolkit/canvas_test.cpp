// TCanvas checked pixel by pixel: square outlines, dashes and their gaps, fills, text cells,
// the CJK font, rectangle copies with scaling, and drawing on palette bitmaps.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <functional>

#include "toolkit/Bitmap.h"
#include "toolkit/Canvas.h"

using tk::TBitmap;
using tk::TColor;

// Fontconfig keeps its caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// One QGuiApplication serves the whole run, since Qt's font classes need it to exist: gtest calls
// SetUp before the first test and TearDown after the last. AddGlobalTestEnvironment takes
// ownership of the object, so nothing here deletes it.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // A platform chosen by the caller wins; otherwise offscreen lets the tests run without a
        // display. It must be set before the application is constructed, which is when Qt reads
        // it.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps references to argc and argv for its whole life, so they are static
        // and outlive SetUp.
        static int argc = 1;
        static char name[] = "canvas_test";
        static char* argv[] = {name, nullptr};
        FApp = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete FApp; }

private:
    QGuiApplication* FApp = nullptr;
};
::testing::Environment* const gGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

// Green and gray read the same with their first and last bytes swapped, so they cannot show a
// mix-up of red and blue; the checks against clRed and clBlue do that.
constexpr TColor kGreen = 0x00FF00;
constexpr TColor kGray = 0x808080;

// Paints the background through the canvas's own FillRect, so the tests that start from here
// depend on it too. The brush is left solid, and a test that wants an untouched inside has to set
// bsClear itself.
TBitmap Filled(tk::TPixelFormat format, int w, int h, TColor colour) {
    TBitmap bmp;
    bmp.NewPicture(format, w, h);
    bmp.Canvas().Brush.Style = tk::bsSolid;
    bmp.Canvas().Brush.Color = colour;
    bmp.Canvas().FillRect({0, 0, w, h});
    return bmp;
}

// Every pixel must be what `expected` says; reports the first few that are not.
void ExpectPixels(const TBitmap& bmp, const std::function<TColor(int, int)>& expected) {
    // Counts all mismatches, but ++bad runs only after a failed comparison and only the first five
    // are printed, so a wholly wrong picture gives five messages and one total.
    int bad = 0;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x)
            if (bmp.Pixel(x, y) != expected(x, y) && ++bad <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << bmp.Pixel(x, y)
                              << ", expected 0x" << expected(x, y);
    EXPECT_EQ(bad, 0);
}

// R and B are exclusive: for (5, 4, 25, 20) the outline runs along columns 5 and 24 and rows 4 and
// 19, and (25, 10) is not on it.
bool OnOutline(int x, int y, int L, int T, int R, int B) {
    return x >= L && x < R && y >= T && y < B && (x == L || x == R - 1 || y == T || y == B - 1);
}

// Position of an outline pixel along the clockwise walk from (L, T).
int PerimeterIndex(int x, int y, int L, int T, int R, int B) {
    // Valid only for pixels that OnOutline accepts. A corner belongs to the first side that tests
    // true, so none is counted twice. For (3, 2, 60, 41), W is 57 and H 39: the top takes 0 to 56,
    // the right side 57 to 94, the bottom 95 to 150 and the left side 151 to 187, ending just
    // below the start.
    const int W = R - L, H = B - T;
    if (y == T) return x - L;
    if (x == R - 1) return W - 1 + (y - T);
    if (y == B - 1) return W - 1 + H - 1 + (R - 1 - x);
    return 2 * (W - 1) + H - 1 + (B - 1 - y);
}

TEST(CanvasRect, SolidOnePixelOutlineCoversExactlyLeftToRightMinusOne) {
    TBitmap bmp = Filled(tk::pf24bit, 40, 30, kGreen);
    auto& c = bmp.Canvas();
    c.Pen = {tk::clBlue, 1, tk::psSolid};
    c.Brush.Style = tk::bsClear;
    c.RoundRect(5, 4, 25, 20, 0, 0);
    ExpectPixels(bmp, [](int x, int y) { return OnOutline(x, y, 5, 4, 25, 20) ? tk::clBlue : kGreen; });
}

TEST(CanvasRect, DashedOutlineWithClearBrushLeavesGapsAndInsideUntouched) {
    // The perimeter of 188 pixels is no multiple of the 24-pixel dash period, so the last period
    // is cut to 20: 18 dash pixels and 2 gap pixels before the walk meets its start.
    const int L = 3, T = 2, R = 60, B = 41;
    TBitmap bmp = Filled(tk::pf24bit, 70, 50, kGreen);
    auto& c = bmp.Canvas();
    c.Pen = {tk::clBlue, 1, tk::psDash};
    c.Brush.Style = tk::bsClear;
    c.RoundRect(L, T, R, B, 0, 0);
    ExpectPixels(bmp, [&](int x, int y) {
        if (!OnOutline(x, y, L, T, R, B)) return kGreen;
        // 18 pixels on, 6 off, counted on through the corners without a restart: the dash at 48 to
        // 65 turns the top right corner at 56.
        return PerimeterIndex(x, y, L, T, R, B) % 24 < 18 ? tk::clBlue : kGreen;
    });
}

// The label band: dashed pen and solid brush of one colour show as one solid block.
TEST(CanvasRect, DashedOutlineWithSolidBrushPaintsGapsInTheBrushColour) {
    TBitmap bmp = Filled(tk::pf24bit, 60, 30, kGreen);
    auto& c = bmp.Canvas();
    c.Pen = {tk::clBlue, 1, tk::psDash};
    c.Brush = {tk::clRed, tk::bsSolid};
    c.RoundRect(2, 3, 50, 20, 0, 0);
    ExpectPixels(bmp, [](int x, int y) {
        if (x < 2 || x >= 50 || y < 3 || y >= 20) return kGreen;
        // The brush covers the inside and, by the next line, the 6-pixel gaps of the outline as
        // well.
        if (!OnOutline(x, y, 2, 3, 50, 20)) return tk::clRed;
        return PerimeterIndex(x, y, 2, 3, 50, 20) % 24 < 18 ? tk::clBlue : tk::clRed;
    });
    // Drawn over the first result without a new background, so any gap or inside pixel that the
    // second call missed would still be red.
    c.Pen.Color = tk::clBlue;
    c.Brush.Color = tk::clBlue;
    c.RoundRect(2, 3, 50, 20, 0, 0);
    ExpectPixels(bmp, [](int x, int y) { return x >= 2 && x < 50 && y >= 3 && y < 20 ? tk::clBlue : kGreen; });
}

TEST(CanvasRect, WidePensAreSolidBandsCentredOnTheOutline) {
    // At width 3 the dash style has no effect: both styles are held to the same unbroken band.
    for (auto style : {tk::psSolid, tk::psDash}) {
        TBitmap bmp = Filled(tk::pf24bit, 30, 30, kGreen);
        auto& c = bmp.Canvas();
        c.Pen = {tk::clBlue, 3, style};
        c.Brush.Style = tk::bsClear;
        c.RoundRect(5, 5, 20, 25, 0, 0);
        // The 1-pixel outline widened by one pixel to each side.
        ExpectPixels(bmp, [](int x, int y) {
            // The outline lies on columns 5 and 19 and rows 5 and 24. Widened, the columns become
            // 4 to 6 and 18 to 20, the rows 4 to 6 and 23 to 25, which leaves 7 to 17 by 7 to 22
            // as the hole.
            const bool outer = x >= 4 && x <= 20 && y >= 4 && y <= 25;
            const bool inner = x >= 7 && x <= 17 && y >= 7 && y <= 22;
            return outer && !inner ? tk::clBlue : kGreen;
        });
    }
}

TEST(CanvasRect, OutlinesReachingOutsideThePictureAreClipped) {
    TBitmap bmp = Filled(tk::pf24bit, 20, 20, kGreen);
    auto& c = bmp.Canvas();
    c.Pen = {tk::clBlue, 1, tk::psSolid};
    c.Brush = {tk::clRed, tk::bsSolid};
    // Only the right side (column 4) and the bottom (row 2) fall inside the picture. The left and
    // top sides must vanish, not be pulled in to the picture's edge.
    c.RoundRect(-10, -30, 5, 3, 0, 0);
    ExpectPixels(bmp, [](int x, int y) {
        if (x >= 5 || y >= 3) return kGreen;
        return x == 4 || y == 2 ? tk::clBlue : tk::clRed;
    });
    c.RoundRect(30, 30, 40, 40, 0, 0);  // wholly outside: nothing, no error
    c.RoundRect(8, 8, 8, 12, 0, 0);     // no width: nothing
    // A zero-width rectangle drawn as a single line would show in column 8.
    EXPECT_EQ(bmp.Pixel(8, 9), kGreen);
}

TEST(CanvasRect, RoundedCornersStayInsideTheRectangle) {
    TBitmap bmp = Filled(tk::pf24bit, 40, 40, kGreen);
    auto& c = bmp.Canvas();
    c.Pen = {tk::clBlue, 1, tk::psSolid};
    c.Brush.Style = tk::bsClear;
    c.RoundRect(5, 5, 35, 35, 12, 12);
    EXPECT_EQ(bmp.Pixel(5, 5), kGreen);  // the corner is cut
    EXPECT_EQ(bmp.Pixel(20, 5), tk::clBlue);
    EXPECT_EQ(bmp.Pixel(20, 20), kGreen);
    for (int i = 0; i < 40; ++i) {
        // Row and column 35 are the first ones outside the rectangle; an outline one pixel too
        // wide or too tall would land there.
        EXPECT_EQ(bmp.Pixel(i, 35), kGreen);
        EXPECT_EQ(bmp.Pixel(35, i), kGreen);
    }
}

// Drawing on truecolour formats writes exact colours through Qt.
TEST(CanvasFormats, TruecolourFormatsAreDrawnInPlace) {
    // White, red and blue have only 0 or 255 in each channel, so they survive the 5- and 6-bit
    // channels of the 15- and 16-bit formats exactly; a middle tone might not.
    for (auto format : {tk::pf15bit, tk::pf16bit, tk::pf24bit, tk::pf32bit, tk::pfDevice}) {
        SCOPED_TRACE(format);
        TBitmap bmp = Filled(format, 10, 10, tk::clWhite);
        auto& c = bmp.Canvas();
        c.Pen = {tk::clRed, 1, tk::psSolid};
        c.Brush = {tk::clBlue, tk::bsSolid};
        c.RoundRect(1, 1, 9, 9, 0, 0);
        EXPECT_EQ(bmp.PixelFormat(), format);
        EXPECT_EQ(bmp.Pixel(1, 1), tk::clRed);
        EXPECT_EQ(bmp.Pixel(4, 4), tk::clBlue);
        EXPECT_EQ(bmp.Pixel(0, 0), tk::clWhite);
    }
}

// Palette bitmaps become 24-bit when drawn on, keeping their picture; reading them converts
// nothing.
TEST(CanvasFormats, PaletteBitmapsBecome24BitWhenDrawnOn) {
    for (auto format : {tk::pf1bit, tk::pf4bit, tk::pf8bit}) {
        SCOPED_TRACE(format);
        TBitmap bmp;
        bmp.NewPicture(format, 12, 6);
        bmp.SetPalette({0x808080, 0xFFFFFF});  // gray, white
        // The leftmost pixel sits in the high bits of its byte: bit 7 at 1 bit per pixel, the
        // upper nibble at 4, the whole byte at 8. Each value puts palette index 1 there.
        bmp.ScanLine(5)[0] = format == tk::pf1bit ? 0x80 : format == tk::pf4bit ? 0x10 : 1;  // (0, 5) white

        TBitmap thumb = Filled(tk::pf24bit, 6, 3, kGreen);
        // Serving as a copy source and measuring text both go through the bitmap's canvas, yet
        // neither may convert it, so the format is checked after each.
        thumb.Canvas().CopyRect({0, 0, 6, 3}, bmp.Canvas(), {0, 0, 12, 6});
        EXPECT_EQ(bmp.PixelFormat(), format);
        EXPECT_EQ(thumb.Pixel(3, 1), kGray);
        EXPECT_EQ(bmp.Canvas().TextWidth(u"12"), thumb.Canvas().TextWidth(u"12"));
        EXPECT_EQ(bmp.PixelFormat(), format);

        bmp.Canvas().Pen = {tk::clBlue, 1, tk::psDash};
        bmp.Canvas().Brush.Style = tk::bsClear;
        bmp.Canvas().RoundRect(2, 1, 10, 4, 0, 0);
        EXPECT_EQ(bmp.PixelFormat(), tk::pf24bit);
        // (2, 1) is where the dash pattern starts, so it is blue despite the dashed pen. (5, 2)
        // lies inside under a clear brush, and (0, 5) lies outside; both show that the old palette
        // colours came through the conversion.
        EXPECT_EQ(bmp.Pixel(2, 1), tk::clBlue);
        EXPECT_EQ(bmp.Pixel(5, 2), kGray);
        EXPECT_EQ(bmp.Pixel(0, 5), tk::clWhite);
    }
}

TEST(CanvasFormats, DrawingOnAnEmptyBitmapDoesNothing) {
    // With no size set there is nothing to draw on; the calls must neither create a picture nor
    // change the format.
    TBitmap bmp;
    bmp.Canvas().RoundRect(0, 0, 10, 10, 0, 0);
    bmp.Canvas().TextOut(0, 0, u"x");
    bmp.Canvas().FillRect({0, 0, 5, 5});
    EXPECT_TRUE(bmp.Empty());
    EXPECT_EQ(bmp.PixelFormat(), tk::pfDevice);
}

TEST(CanvasText, DefaultFontShowsChineseAndMeasuresConsistently) {
    TBitmap bmp;
    auto& c = bmp.Canvas();
    EXPECT_EQ(c.Font.Name, u"Noto Sans CJK SC");
    QFont font(QString::fromStdU16String(c.Font.Name));
    // QFontInfo reports the font that was really matched, so this fails when the system silently
    // substitutes another family.
    EXPECT_EQ(QFontInfo(font).family(), "Noto Sans CJK SC");
    EXPECT_TRUE(QFontMetrics(font).inFontUcs4(U'男'));
    c.Font.Size = 10;
    const int h = c.TextHeight(u"1 男 25岁");
    EXPECT_EQ(h, c.TextHeight(u"."));  // a line's height, whatever the text
    EXPECT_GE(h, 13);                  // 10 pt = 13 px em
    EXPECT_GT(c.TextWidth(u"1 男 25岁"), c.TextWidth(u"1 25"));
    EXPECT_EQ(c.TextWidth(u""), 0);
    c.Font.Size = 20;
    EXPECT_GT(c.TextHeight(u"x"), h);
    c.Font.Size = 0;  // the smallest font there is
    EXPECT_GE(c.TextHeight(u"x"), 1);
    EXPECT_LT(c.TextHeight(u"x"), h);
}

struct TextStats {
    int Inside = 0;     // pixels changed inside the text cell
    int Outside = 0;    // pixels changed outside it
    // Counted by exact equality with the font colour, so blended edge pixels add to Inside but not
    // here.
    int InkInside = 0;  // pixels close to the font colour inside
};

TextStats DrawText(tk::TBrushStyle brush, TColor ink) {
    TBitmap bmp = Filled(tk::pf24bit, 120, 40, kGreen);
    auto& c = bmp.Canvas();
    c.Font.Size = 12;
    c.Font.Color = ink;
    c.Font.Quality = tk::fqClearType;
    c.Brush = {tk::clBlue, brush};
    const std::u16string text = u"2 女 31岁";
    // Measured after the font is set, because the size changes both results; the cell is then the
    // half-open area from (10, 8) to (10 + w, 8 + h).
    const int w = c.TextWidth(text), h = c.TextHeight(text);
    c.TextOut(10, 8, text);
    TextStats s;
    for (int y = 0; y < bmp.Height(); ++y)
        for (int x = 0; x < bmp.Width(); ++x) {
            const bool inside = x >= 10 && x < 10 + w && y >= 8 && y < 8 + h;
            const TColor p = bmp.Pixel(x, y);
            if (p != kGreen) (inside ? s.Inside : s.Outside)++;
            if (inside && p == ink) s.InkInside++;
            if (inside && brush == tk::bsSolid && p == kGreen) ADD_FAILURE() << "cell pixel not painted";
        }
    return s;
}

TEST(CanvasText, SolidBrushFillsTheTextCellClearBrushOnlyDrawsGlyphs) {
    const TextStats solid = DrawText(tk::bsSolid, tk::clWhite);
    // Glyphs as well as background must stay within the cell that TextWidth and TextHeight
    // predict.
    EXPECT_EQ(solid.Outside, 0);
    EXPECT_GT(solid.InkInside, 40);
    const TextStats clear = DrawText(tk::bsClear, tk::clBlack);
    EXPECT_EQ(clear.Outside, 0);
    EXPECT_GT(clear.InkInside, 40);
    EXPECT_GT(clear.Inside, clear.InkInside);  // antialiased edges
    EXPECT_GT(solid.Inside, clear.Inside * 2);  // the whole cell against the glyphs alone
}

TBitmap FourColours() {
    TBitmap src;
    src.NewPicture(tk::pf24bit, 2, 2);
    auto set = [&](int x, int y, TColor c) {
        // Writes the bytes directly, so the source of the copy tests does not depend on any
        // drawing call. A 24-bit row holds three bytes per pixel, with bits 16 to 23 of the colour
        // first.
        std::uint8_t* p = src.ScanLine(y) + 3 * x;
        p[0] = std::uint8_t(c >> 16), p[1] = std::uint8_t(c >> 8), p[2] = std::uint8_t(c);
    };
    set(0, 0, tk::clRed);
    set(1, 0, kGreen);
    set(0, 1, tk::clBlue);
    set(1, 1, tk::clWhite);
    return src;
}

TEST(CanvasCopyRect, ScalesByNearestNeighbour) {
    const TBitmap src = FourColours();
    TBitmap dst = Filled(tk::pf24bit, 6, 6, kGray);
    dst.Canvas().CopyRect({1, 1, 5, 5}, src.Canvas(), {0, 0, 2, 2});
    ExpectPixels(dst, [&](int x, int y) {
        if (x < 1 || x >= 5 || y < 1 || y >= 5) return kGray;
        // Each source pixel becomes a 2 × 2 block: (4, 1) gives (3 / 2, 0 / 2), which is source
        // pixel (1, 0), green.
        return src.Pixel((x - 1) / 2, (y - 1) / 2);
    });
    TBitmap small = Filled(tk::pf24bit, 1, 1, kGray);
    small.Canvas().CopyRect({0, 0, 1, 1}, dst.Canvas(), {1, 1, 5, 5});
    // Which of the 16 source pixels is picked is left open; none of them is gray, so any other
    // colour proves the copy took place.
    EXPECT_NE(small.Pixel(0, 0), kGray);
}

TEST(CanvasCopyRect, SourceOutsideThePictureIsLeftOut) {
    const TBitmap src = FourColours();
    TBitmap dst = Filled(tk::pf24bit, 4, 2, kGray);
    dst.Canvas().CopyRect({0, 0, 4, 2}, src.Canvas(), {-2, 0, 2, 2});  // left half outside
    // The scale stays 1:1 although half the source is missing: source column 0 lands on column 2,
    // and the part that is there is not stretched over the whole target.
    ExpectPixels(dst, [&](int x, int y) { return x < 2 ? kGray : src.Pixel(x - 2, y); });
    dst.Canvas().CopyRect({0, 0, 4, 2}, src.Canvas(), {5, 5, 9, 9});  // wholly outside
    dst.Canvas().CopyRect({0, 0, 4, 2}, src.Canvas(), {2, 0, 0, 2});  // inverted
    EXPECT_EQ(dst.Pixel(0, 0), kGray);
}

TEST(CanvasCopyRect, CopyWithinOneBitmapReadsTheOriginalPixels) {
    TBitmap bmp = FourColours();
    bmp.SetWidth(4);  // columns 2 and 3 white
    bmp.Canvas().CopyRect({1, 0, 3, 2}, bmp.Canvas(), {0, 0, 2, 2});
    EXPECT_EQ(bmp.Pixel(1, 0), tk::clRed);
    EXPECT_EQ(bmp.Pixel(2, 0), kGreen);  // from the original (1, 0), not the copied red
    EXPECT_EQ(bmp.Pixel(2, 1), tk::clWhite);
    // This pixel was white before the copy, so blue shows that the lower row moved too; (2, 1) was
    // already white from the widening.
    EXPECT_EQ(bmp.Pixel(1, 1), tk::clBlue);
}

// The gallery's thumbnail: a face rectangle of the picture stretched onto 50 × 50.
TEST(CanvasCopyRect, ThumbnailOfADeviceBitmap) {
    TBitmap picture = Filled(tk::pf24bit, 200, 100, kGray);
    picture.Canvas().Brush.Color = tk::clRed;
    picture.Canvas().FillRect({40, 20, 80, 100});
    TBitmap thumb;
    thumb.SetWidth(50);
    thumb.SetHeight(50);
    // 40 × 80 goes to 50 × 50, enlarging across and shrinking down. A sample taken even one pixel
    // outside the red area would bring in gray.
    thumb.Canvas().CopyRect({0, 0, 50, 50}, picture.Canvas(), {40, 20, 80, 100});
    ExpectPixels(thumb, [](int, int) { return tk::clRed; });
    EXPECT_EQ(thumb.PixelFormat(), tk::pfDevice);
}

}  // namespace
