// Face annotations, checked pixel by pixel on a small white picture: the dashed box, the
// band's exact extent, its text colour and the label texts (through the band's width).
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "sdk/FaceSDK.h"
#include "toolkit/Bitmap.h"

namespace {

// Text needs a running QGuiApplication; the offscreen platform needs no display.
class GuiEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "drawing_test";
        static char* argv[] = {name, nullptr};
        app_ = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete app_; }

private:
    QGuiApplication* app_ = nullptr;
};
const auto* const kGui = ::testing::AddGlobalTestEnvironment(new GuiEnvironment);

constexpr tk::TColor kBlue = 0xFF0000;

tk::TBitmap WhitePicture(int w = 240, int h = 200) {
    tk::TBitmap b;
    b.NewPicture(tk::pf24bit, w, h);
    for (int y = 0; y < h; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + 3 * w, 0xFF);
    return b;
}

TFaceBaseInfo Face(int l, int t, int r, int b, int age, int gender) {
    TFaceBaseInfo f;
    f.Init();
    f.FaceRect = {l, t, r, b};
    f.Age = age;
    f.Gender = gender;
    return f;
}

// Width and height of a text in a font of the given size, measured on a canvas of our own.
std::pair<int, int> Measure(const std::u16string& text, int size) {
    tk::TBitmap probe = WhitePicture(4, 4);
    probe.Canvas().Font.Size = size;
    return {probe.Canvas().TextWidth(text), probe.Canvas().TextHeight(text)};
}

// The rightmost column of row y (from x0 on) with colour c; -1 when none.
int LastColumnWith(const tk::TBitmap& b, int y, int x0, tk::TColor c) {
    int last = -1;
    for (int x = x0; x < b.Width(); ++x)
        if (b.Pixel(x, y) == c) last = x;
    return last;
}

bool RowIs(const tk::TBitmap& b, int y, int x0, int x1, tk::TColor c) {
    for (int x = x0; x <= x1; ++x)
        if (b.Pixel(x, y) != c) return false;
    return true;
}

int Brightness(tk::TColor c) { return ((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) / 3; }

}  // namespace

TEST(DrawFaceRect, BandCoversExactlyItsRowsAndColumnsAndTheBoxIsDashed) {
    // Narrow box: the band juts out to L + w + 10. Wide box: it spans the box's width.
    for (const int right : {70, 230}) {
        SCOPED_TRACE(right);
        tk::TBitmap b = WhitePicture();
        const TFaceBaseInfo f = Face(40, 80, right, 170, 25, 0);
        TFaceSDK::DrawFaceRectAgeGender(b.Canvas(), 3, f, kBlue, 1, true, 12);
        const auto [w, h] = Measure(u"3 男 25岁", 12);
        const int x2 = std::max(right, 40 + w + 10);
        const int top = 80 - h - 6;
        ASSERT_GT(top, 0);
        // Outline rows and columns of the band, text-free, are all blue.
        for (int y : {top, top + 1, 80 - 1, 80}) EXPECT_TRUE(RowIs(b, y, 40, x2 - 1, kBlue)) << y;
        for (int y = top; y <= 80; ++y) {
            EXPECT_EQ(b.Pixel(40, y), kBlue) << y;
            EXPECT_EQ(b.Pixel(x2 - 1, y), kBlue) << y;
            EXPECT_EQ(b.Pixel(x2, y), tk::clWhite) << y;  // right edge exclusive
            EXPECT_EQ(b.Pixel(39, y), tk::clWhite) << y;
        }
        EXPECT_TRUE(RowIs(b, top - 1, 39, x2, tk::clWhite));
        // The band holds white text on blue: some pixels of the text cell are not blue.
        int textPixels = 0;
        for (int y = top + 3; y < top + 3 + h; ++y)
            for (int x = 45; x < 45 + w; ++x) textPixels += b.Pixel(x, y) != kBlue;
        EXPECT_GT(textPixels, 10);
        // Box: left edge dashed (blue dashes, white gaps), inside untouched.
        int dash = 0, gap = 0;
        for (int y = 81; y < 170; ++y) (b.Pixel(40, y) == kBlue ? dash : gap)++;
        EXPECT_GT(dash, 0);
        EXPECT_GT(gap, 0);
        EXPECT_EQ(b.Pixel(41, 120), tk::clWhite);
        EXPECT_EQ(b.Pixel(right, 120), tk::clWhite);  // bottom-right exclusive
        EXPECT_EQ(b.Pixel(40, 170), tk::clWhite);
    }
}

TEST(DrawFaceRect, FontSizeFollowsTheBoxHeightUnlessGiven) {
    const struct {
        int height, textSize, expected;
    } cases[] = {{150, 0, 10}, {22, 0, 1}, {23, 0, 2}, {7, 0, 0}, {0, 0, 0}, {150, 14, 14}, {22, -3, -3}};
    for (const auto& c : cases) {
        tk::TBitmap b = WhitePicture();
        TFaceSDK::DrawFaceRectAgeGender(b.Canvas(), 1, Face(10, 30, 60, 30 + c.height, 1, 0), kBlue, 1, true,
                                           c.textSize);
        EXPECT_EQ(b.Canvas().Font.Size, c.expected) << c.height << " " << c.textSize;
        tk::TBitmap d = WhitePicture();
        TFaceSDK::DrawFaceRectCompare(d.Canvas(), 1, u"", Face(10, 30, 60, 30 + c.height, 1, 0), kBlue, 1, false,
                                         c.textSize);
        EXPECT_EQ(d.Canvas().Font.Size, c.expected) << c.height << " " << c.textSize;
    }
}

TEST(DrawFaceRect, LabelTextsShowInTheBandWidth) {
    // A box 1 pixel wide, so that the band is always L + w + 10 wide and w tells the text.
    struct Case {
        const char* name;
        bool compare;
        int idx;
        std::u16string text;
        bool drawIndex;
        int age, gender;
        std::u16string expected;  // empty: no band
    };
    const Case cases[] = {
        {"man with number", false, 3, u"", true, 25, 0, u"3 男 25岁"},
        {"woman without index", false, 3, u"", false, 25, 1, u"女 25岁"},
        {"index -1", false, -1, u"", true, 7, 1, u"女 7岁"},
        {"no estimates", false, 1, u"", true, 0, -1, u"1 未知 0岁"},
        {"gender 2 is unknown", false, 12, u"", true, 40, 2, u"12 未知 40岁"},
        {"compare with a name", true, 3, u"张三", true, 0, 0, u"张三"},
        {"compare without a name shows the number", true, 17, u"", true, 0, 0, u"17"},
        {"compare without name or number", true, 5, u"", false, 0, 0, u""},
        {"compare with index -1", true, -1, u"", true, 0, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tk::TBitmap b = WhitePicture(400, 120);
        const TFaceBaseInfo f = Face(20, 60, 21, 100, c.age, c.gender);
        if (c.compare)
            TFaceSDK::DrawFaceRectCompare(b.Canvas(), c.idx, c.text, f, kBlue, 1, c.drawIndex, 16);
        else
            TFaceSDK::DrawFaceRectAgeGender(b.Canvas(), c.idx, f, kBlue, 1, c.drawIndex, 16);
        if (c.expected.empty()) {
            for (int y = 0; y < 60; ++y) EXPECT_TRUE(RowIs(b, y, 0, 399, tk::clWhite)) << y;
            EXPECT_EQ(b.Pixel(20, 60), kBlue);  // the box is still drawn
            continue;
        }
        const auto [w, h] = Measure(c.expected, 16);
        EXPECT_EQ(LastColumnWith(b, 60 - h - 6, 0, kBlue), 20 + w + 10 - 1);
        // The text cell holds exactly the expected text, white on blue (男 and 女 are equally
        // wide, so compare the glyphs themselves).
        tk::TBitmap reference = WhitePicture(400, 120);
        tk::TCanvas& rc = reference.Canvas();
        rc.Brush.Style = tk::bsSolid;
        rc.Brush.Color = kBlue;
        rc.Font.Size = 16;
        rc.Font.Color = tk::clWhite;
        rc.Font.Quality = tk::fqClearType;
        rc.TextOut(25, 60 - h - 3, c.expected);
        int differing = 0;
        for (int y = 60 - h - 3; y < 60 - 3; ++y)
            for (int x = 25; x < 25 + w; ++x) differing += b.Pixel(x, y) != reference.Pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

TEST(DrawFaceRect, TextIsBlackOnlyOnExactlyWhite) {
    const struct {
        tk::TColor color;
        bool darkText;
    } cases[] = {{0xFFFFFF, true}, {0xFEFFFF, false}, {0xFFFFFE, false}, {kBlue, false}, {0x0000FF, false}};
    for (const auto& c : cases) {
        // A grey picture so that a white band is visible.
        tk::TBitmap b = WhitePicture(200, 100);
        for (int y = 0; y < 100; ++y) std::fill(b.ScanLine(y), b.ScanLine(y) + 600, 0x80);
        TFaceSDK::DrawFaceRectCompare(b.Canvas(), 1, u"测试文字", Face(10, 60, 150, 90, 0, 0), c.color, 1, true, 16);
        const auto [w, h] = Measure(u"测试文字", 16);
        int darkest = 255, brightest = 0;
        for (int y = 60 - h - 3; y < 60 - 3; ++y)
            for (int x = 15; x < 15 + w; ++x) {
                darkest = std::min(darkest, Brightness(b.Pixel(x, y)));
                brightest = std::max(brightest, Brightness(b.Pixel(x, y)));
            }
        if (c.darkText) {
            EXPECT_LT(darkest, 64) << std::hex << c.color;
        } else {
            EXPECT_EQ(brightest, 255) << std::hex << c.color;  // white text
            if (Brightness(c.color) > 200) {
                EXPECT_GT(darkest, 200) << std::hex << c.color;
            }
        }
    }
}

TEST(DrawFaceRect, DrawingAgainPaintsOverWithoutErasing) {
    tk::TBitmap b = WhitePicture(400, 120);
    const TFaceBaseInfo f = Face(20, 60, 30, 100, 0, 0);
    TFaceSDK::DrawFaceRectCompare(b.Canvas(), 1, u"一个很长的名字", f, kBlue, 1, true, 16);
    const int wideEnd = LastColumnWith(b, 60 - Measure(u"一个很长的名字", 16).second - 6, 0, kBlue);
    TFaceSDK::DrawFaceRectCompare(b.Canvas(), 1, u"短", f, 0x00FF00, 1, true, 16);
    const int top = 60 - Measure(u"短", 16).second - 6;
    const int narrowEnd = LastColumnWith(b, top, 0, 0x00FF00);
    EXPECT_LT(narrowEnd, wideEnd);
    EXPECT_EQ(b.Pixel(narrowEnd + 1, top), kBlue);  // the earlier band's right end stays
    EXPECT_EQ(b.Pixel(wideEnd, top), kBlue);
}

TEST(DrawFaceRect, ABandAboveThePictureIsClippedNotMoved) {
    tk::TBitmap b = WhitePicture(120, 60);
    TFaceSDK::DrawFaceRectAgeGender(b.Canvas(), 1, Face(10, 3, 100, 50, 30, 1), kBlue, 1, true, 12);
    for (int y = 0; y <= 3; ++y) EXPECT_TRUE(RowIs(b, y, 10, 99, kBlue)) << y;
    EXPECT_EQ(b.Pixel(50, 4), tk::clWhite);  // nothing moved down into the box
}
