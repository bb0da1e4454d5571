/*
 * Draws shapes, text and scaled copies into a bitmap's pixels through painters that live for one
 * operation. Each drawing method turns away empty input, then calls PrepareTarget, and only after
 * that takes PaintView for a TPaintSession. That order matters because PrepareTarget may change
 * the bitmap's pixel format, which the view has to match. Text measuring and drawing share
 * MakeFont and MeasureDevice, so the cell filled behind a text has the size that TextWidth and
 * TextHeight report.
 */
#include "toolkit/Canvas.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "toolkit/Bitmap.h"

namespace tk {
namespace {

constexpr int kDashOn = 18;
constexpr int kDashOff = 6;

// Red sits in the lowest byte, so 0xFF0000 becomes (0, 0, 255), which is blue; bits above the
// third byte are ignored.
QColor ToQColor(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

void RequireGuiApplication() {
    // The cast gives null both when there is no application object and when it is a plain
    // QCoreApplication, so both cases throw.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        throw std::logic_error("Text drawing needs a running QGuiApplication");
}

// Fonts are measured and drawn against 96-dpi images, so that measuring and drawing agree.
const QImage& MeasureDevice() {
    static const QImage device(1, 1, QImage::Format_RGB32);
    return device;
}

// Opens a painter on the bitmap's own pixels with exact, unsmoothed geometry.
struct TPaintSession {
    // Must stay declared before Painter: members are built in this order and destroyed in reverse,
    // so the painter finishes while its image still exists.
    QImage Image;
    QPainter Painter;
    // The image is moved, not copied, because a second QImage sharing the data would make Qt
    // detach and paint on a private copy.
    explicit TPaintSession(QImage AImage) : Image(std::move(AImage)), Painter(&Image) {
        Painter.setRenderHint(QPainter::Antialiasing, false);
        Painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
};

}  // namespace

bool TCanvas::PrepareTarget() {
    if (FOwner->Empty()) return false;
    // The conversion is lasting: the bitmap keeps the new format after the drawing call returns.
    if (!FOwner->QtPaintable()) FOwner->SetPixelFormat(pf24bit);
    return true;
}

QFont TCanvas::MakeFont() const {
    QFont font(QString::fromStdU16String(Font.Name));
    // Points at 96 dpi, rounded like MulDiv.
    const int size = std::abs(Font.Size);
    // Adding 36, half the divisor, rounds to nearest: 9 points give (864 + 36) / 72 = 12 pixels.
    // Size 0 gives 0, which is raised to 1, and a negative size counts as its absolute value.
    font.setPixelSize(std::max(1, (size * 96 + 36) / 72));
    switch (Font.Quality) {
        case fqNonAntialiased: font.setStyleStrategy(QFont::NoAntialias); break;
        case fqAntialiased:
        case fqClearType: font.setStyleStrategy(QFont::PreferAntialias); break;
        case fqDefault: break;
    }
    return font;
}

void TCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int AW, int AH) {
    const int L = std::min(X1, X2), R = std::max(X1, X2);
    const int T = std::min(Y1, Y2), B = std::max(Y1, Y2);
    // PrepareTarget comes last so that a rectangle without area never converts the bitmap.
    if (R - L <= 0 || B - T <= 0 || !PrepareTarget()) return;
    TPaintSession s(FOwner->PaintView());
    QPainter& p = s.Painter;
    const QColor penColor = ToQColor(Pen.Color);
    const bool solidBrush = Brush.Style == bsSolid;
    const int pw = std::max(1, Pen.Width);

    // Both ellipse axes must be positive; if either is not, the corners are square.
    if (AW > 0 && AH > 0) {
        // Rounded corners: Qt's own geometry; only square corners promise exact pixels.
        QPen pen(penColor);
        pen.setWidth(pw);
        // Qt measures dash patterns in pen widths, so these numbers are pixels only at width 1.
        if (Pen.Style == psDash && pw == 1) pen.setDashPattern({double(kDashOn), double(kDashOff)});
        p.setPen(pen);
        if (solidBrush) {
            p.setBrush(ToQColor(Brush.Color));
            p.setBackgroundMode(Qt::OpaqueMode);
            p.setBackground(ToQColor(Brush.Color));
        } else {
            p.setBrush(Qt::NoBrush);
        }
        // The half-pixel shift runs the outline through pixel centres: L = 0 and R = 10 give 0.5
        // to 9.5, the centres of columns 0 and 9. Qt takes radii, hence half of AW and AH.
        p.drawRoundedRect(QRectF(L + 0.5, T + 0.5, R - L - 1, B - T - 1), AW / 2.0, AH / 2.0);
        return;
    }

    if (solidBrush) p.fillRect(QRect(L, T, R - L, B - T), ToQColor(Brush.Color));

    if (Pen.Style == psSolid || pw > 1) {
        // With L = 10, R = 20 and width 3, a is 1 and the bands cover columns 9-11 and 18-20. With
        // width 2, a is 0 and the bands cover 10-11 and 19-20, so the spare pixel falls to the
        // right of the outline, and likewise below it.
        const int a = (pw - 1) / 2;  // the band reaches a pixels outwards, pw - 1 - a inwards
        const int outerW = (R - 1 + pw - 1 - a) - (L - a) + 1;
        const int outerH = (B - 1 + pw - 1 - a) - (T - a) + 1;
        p.fillRect(QRect(L - a, T - a, outerW, pw), penColor);
        p.fillRect(QRect(L - a, B - 1 - a, outerW, pw), penColor);
        p.fillRect(QRect(L - a, T - a, pw, outerH), penColor);
        p.fillRect(QRect(R - 1 - a, T - a, pw, outerH), penColor);
        return;
    }

    // Dashed 1-pixel outline, walked clockwise from the top-left pixel; the gaps keep what is
    // under them (a solid brush has just painted them in its colour).
    long long pos = 0;
    // Walks len pixels from (x, y) in direction (dx, dy) and paints each unbroken run of "on"
    // pixels with one fillRect.
    auto edge = [&](int x, int y, int dx, int dy, int len) {
        int runStart = -1;
        // The extra step at i == len always counts as "off", which closes a run that reaches the
        // end of the edge.
        for (int i = 0; i <= len; ++i) {
            const bool on = i < len && (pos + i) % (kDashOn + kDashOff) < kDashOn;
            if (on && runStart < 0) runStart = i;
            if (!on && runStart >= 0) {
                const int x0 = x + dx * runStart, y0 = y + dy * runStart;
                const int x1 = x + dx * (i - 1), y1 = y + dy * (i - 1);
                // Edges walked leftwards or upwards end at the smaller coordinate, so the corners
                // are sorted; this QRect constructor includes both points.
                p.fillRect(QRect(QPoint(std::min(x0, x1), std::min(y0, y1)), QPoint(std::max(x0, x1), std::max(y0, y1))),
                           penColor);
                runStart = -1;
            }
        }
        // Carries the dash phase round the corner: after a top edge of 30 pixels the next edge
        // starts at 30 % 24 = 6, with 12 "on" pixels left before the gap.
        pos += len;
    };
    const int W = R - L, H = B - T;
    // A shape one pixel thick is walked once; a way back over the same pixels would have another
    // phase and fill the gaps.
    if (H == 1) {
        edge(L, T, 1, 0, W);
    } else if (W == 1) {
        edge(L, T, 0, 1, H);
    } else {
        // Each corner pixel belongs to one edge only, so the phase advances once per pixel: a 4 ×
        // 3 outline takes 4 + 2 + 3 + 1 = 10 steps. At H = 2 the left edge has length 0 and draws
        // nothing.
        edge(L, T, 1, 0, W);              // top, left to right
        edge(R - 1, T + 1, 0, 1, H - 1);  // right, downwards
        edge(R - 2, B - 1, -1, 0, W - 1); // bottom, right to left
        edge(L, B - 2, 0, -1, H - 2);     // left, upwards
    }
}

void TCanvas::FillRect(const TRect& ARect) {
    // Unlike RoundRect, this does not sort the edges, so a reversed rectangle fills nothing.
    if (Brush.Style != bsSolid || ARect.Width() <= 0 || ARect.Height() <= 0 || !PrepareTarget()) return;
    TPaintSession s(FOwner->PaintView());
    s.Painter.fillRect(QRect(ARect.Left, ARect.Top, ARect.Width(), ARect.Height()), ToQColor(Brush.Color));
}

void TCanvas::TextOut(int X, int Y, const std::u16string& AText) {
    // Checked before anything else, so even an empty text throws without a GUI application.
    RequireGuiApplication();
    if (AText.empty() || !PrepareTarget()) return;
    const QString text = QString::fromStdU16String(AText);
    const QFont font = MakeFont();
    const QFontMetrics fm(font, &MeasureDevice());
    TPaintSession s(FOwner->PaintView());
    QPainter& p = s.Painter;
    if (Brush.Style == bsSolid) p.fillRect(QRect(X, Y, fm.horizontalAdvance(text), fm.height()), ToQColor(Brush.Color));
    p.setRenderHint(QPainter::TextAntialiasing, Font.Quality != fqNonAntialiased);
    p.setFont(font);
    p.setPen(ToQColor(Font.Color));
    // Qt places text by its baseline, so the ascent is added to make Y the top of the cell.
    p.drawText(QPoint(X, Y + fm.ascent()), text);
}

int TCanvas::TextWidth(const std::u16string& AText) const {
    RequireGuiApplication();
    return QFontMetrics(MakeFont(), &MeasureDevice()).horizontalAdvance(QString::fromStdU16String(AText));
}

int TCanvas::TextHeight(const std::u16string&) const {
    RequireGuiApplication();
    return QFontMetrics(MakeFont(), &MeasureDevice()).height();
}

void TCanvas::CopyRect(const TRect& ADest, const TCanvas& ASource, const TRect& ASourceRect) {
    if (ADest.Width() <= 0 || ADest.Height() <= 0 || ASourceRect.Width() <= 0 || ASourceRect.Height() <= 0) return;
    if (ASource.Bitmap().Empty() || !PrepareTarget()) return;
    // The views of src are taken below, after PrepareTarget, so a copy within one bitmap reads the
    // converted pixels.
    const TBitmap& src = ASource.Bitmap();
    // Leave out what lies outside the source picture, shrinking the target in proportion.
    const int cl = std::max(ASourceRect.Left, 0), ct = std::max(ASourceRect.Top, 0);
    const int cr = std::min(ASourceRect.Right, src.Width()), cb = std::min(ASourceRect.Bottom, src.Height());
    if (cr <= cl || cb <= ct) return;
    // The scale comes from the whole source rectangle, not the clipped one. With source columns
    // -10 to 10 and target columns 0 to 40, sx is 2, clipping removes 10 columns, and dl becomes
    // 20.
    const double sx = double(ADest.Width()) / ASourceRect.Width();
    const double sy = double(ADest.Height()) / ASourceRect.Height();
    const int dl = ADest.Left + int(std::lround((cl - ASourceRect.Left) * sx));
    const int dt = ADest.Top + int(std::lround((ct - ASourceRect.Top) * sy));
    const int dr = ADest.Right - int(std::lround((ASourceRect.Right - cr) * sx));
    const int db = ADest.Bottom - int(std::lround((ASourceRect.Bottom - cb) * sy));
    // Rounding can leave a thin remainder with no target pixels.
    if (dr <= dl || db <= dt) return;
    const QRect sourceRect(cl, ct, cr - cl, cb - ct);
    // Copying within one bitmap reads from a snapshot of the source area.
    const QImage source = &src == FOwner ? src.View().copy(sourceRect) : src.View();
    // The snapshot has its own origin at (0, 0), so the source rectangle is shifted to match.
    const QRect from = &src == FOwner ? QRect(0, 0, sourceRect.width(), sourceRect.height()) : sourceRect;
    TPaintSession s(FOwner->PaintView());
    // Replaces the target pixels instead of blending them by the source's alpha.
    s.Painter.setCompositionMode(QPainter::CompositionMode_Source);
    s.Painter.drawImage(QRect(dl, dt, dr - dl, db - dt), source, from);
}

}  // namespace tk
