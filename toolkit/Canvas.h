#pragma once
// TCanvas: drawing on a TBitmap, with the pen, brush and font of the desktop toolkit's canvas.
// Every bitmap owns exactly one canvas (TBitmap::Canvas()); the canvas draws straight into
// the bitmap's pixels through a QPainter that lives only for the length of one operation, so
// nothing stays selected between calls.
//
// Coordinates are picture pixels; right and bottom edges are exclusive. Shapes are drawn
// without antialiasing so that every pixel is predictable:
// - RoundRect(L, T, R, B, 0, 0) with a 1-pixel pen outlines columns L..R-1 and rows T..B-1;
//   a solid brush fills the same area first. A dashed pen of width 1 draws 18 pixels on,
//   6 off, clockwise from (L, T); with a solid brush the gaps take the brush colour, with a
//   clear brush they are left untouched. A pen wider than 1 pixel is always drawn solid
//   (as the classic GDI does), its band centred on the 1-pixel outline.
// - TextOut draws with the text cell's top-left corner at (X, Y); with a solid brush the
//   cell (TextWidth × TextHeight) is first filled with the brush colour.
// - CopyRect copies a rectangle of another canvas (or this one) onto a rectangle of this one,
//   scaled by nearest neighbour; parts of the source rectangle outside the source picture
//   are left out (the matching destination pixels keep their colour).
//
// Drawing on a bitmap of 1, 4 or 8 bits per pixel, or with unusual colour masks, first
// converts that bitmap to 24 bits per pixel (blue, green, red): Qt paints only on true-colour
// pixels, and a palette would turn coloured annotations into its nearest entries. Reading from
// such a canvas (CopyRect's source, text measurement) converts nothing. Drawing on an empty
// bitmap does nothing.
//
// Fonts: Size is in points at 96 dots per inch (MulDiv(Size, 96, 72) pixels, at least 1);
// the default face is "Noto Sans CJK SC", which shows the Chinese labels. Text needs a
// running QGuiApplication (QApplication); without one, text operations throw
// std::logic_error instead of aborting inside Qt.
#include <cstdint>
#include <string>

class QFont;
class QPainter;

namespace tk {

class TBitmap;

// A colour laid out 0x00BBGGRR.
using TColor = std::uint32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;

// A rectangle; Right and Bottom are exclusive.
struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};

enum TPenStyle { psSolid, psDash };
enum TBrushStyle { bsSolid, bsClear };
enum TFontQuality { fqDefault, fqNonAntialiased, fqAntialiased, fqClearType };

struct TPen {
    TColor Color = clBlack;
    int Width = 1;
    TPenStyle Style = psSolid;
};

struct TBrush {
    TColor Color = clWhite;
    TBrushStyle Style = bsSolid;
};

struct TFont {
    std::u16string Name = u"Noto Sans CJK SC";
    int Size = 9;  // points
    TColor Color = clBlack;
    TFontQuality Quality = fqDefault;
};

class TCanvas {
public:
    explicit TCanvas(TBitmap& AOwner) : FOwner(&AOwner) {}
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    TPen Pen;
    TBrush Brush;
    TFont Font;

    // The bitmap this canvas draws on.
    TBitmap& Bitmap() const { return *FOwner; }

    // Outline with Pen, fill with Brush; AW × AH is the corner ellipse (0 × 0: square).
    void RoundRect(int X1, int Y1, int X2, int Y2, int AW, int AH);
    void Rectangle(int X1, int Y1, int X2, int Y2) { RoundRect(X1, Y1, X2, Y2, 0, 0); }
    // Fills the rectangle with the brush colour (a clear brush fills nothing).
    void FillRect(const TRect& ARect);
    void TextOut(int X, int Y, const std::u16string& AText);
    int TextWidth(const std::u16string& AText) const;
    // The height of a line of the current font (ascent + descent), whatever the text.
    int TextHeight(const std::u16string& AText) const;
    void CopyRect(const TRect& ADest, const TCanvas& ASource, const TRect& ASourceRect);
    // Releases what the canvas holds selected. Painters live for one operation only, so there
    // is never anything left to release; kept so that callers can state the step.
    void Refresh() {}

private:
    // Makes the bitmap paintable (see above); false when it is empty.
    bool PrepareTarget();
    QFont MakeFont() const;

    TBitmap* FOwner;
};

}  // namespace tk
