/*
 * Rearranges a bitmap's pixels by filling a second bitmap and moving it into the first. The work
 * runs from the result's side: TSource tells for each upright pixel which stored pixel it comes
 * from, so every place is written once. Pixels of whole bytes go through CopyTurned(), smaller
 * ones through GetIndex() and SetIndex(). The pixel values are never interpreted.
 */
#include "toolkit/Orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "toolkit/Bitmap.h"

namespace tk {
namespace {

// Where upright pixel (x, y) comes from in a stored picture of w × h pixels:
// sx = Ax·x + Bx·y + Cx, sy = Ay·x + By·y + Cy, each coefficient −1, 0 or 1.
struct TSource {
    // The defaults are the identity mapping; each case below sets only the coefficients that
    // differ from it.
    int Ax = 1, Bx = 0, Cx = 0, Ay = 0, By = 1, Cy = 0;
    TSource(int AOrientation, int w, int h) {
        switch (AOrientation) {
            case 2: Ax = -1, Cx = w - 1; break;
            case 3: Ax = -1, Cx = w - 1, By = -1, Cy = h - 1; break;
            case 4: By = -1, Cy = h - 1; break;
            case 5: Ax = 0, Bx = 1, Ay = 1, By = 0; break;
            // With w = 4 and h = 3 the upright picture is 3 × 4, sx = y and sy = 2 - x. Its
            // top-left pixel (0, 0) comes from the stored bottom-left (0, 2), its top-right (2, 0)
            // from the stored (0, 0).
            case 6: Ax = 0, Bx = 1, Ay = -1, By = 0, Cy = h - 1; break;
            case 7: Ax = 0, Bx = -1, Cx = w - 1, Ay = -1, By = 0, Cy = h - 1; break;
            case 8: Ax = 0, Bx = -1, Cx = w - 1, Ay = 1, By = 0; break;
            default: break;
        }
    }
    int Sx(int x, int y) const { return Ax * x + Bx * y + Cx; }
    int Sy(int x, int y) const { return Ay * x + By * y + Cy; }
};

// Whole-byte pixels, in blocks of kTile × kTile so that the stored columns a turned row reads
// stay in the cache for the block's next rows. Along an upright row the source moves by a
// fixed step.
template <int B>
void CopyTurned(const std::uint8_t* ASrc, std::size_t ASrcStride, std::uint8_t* ADst, std::size_t ADstStride,
                int AWidth, int AHeight, const TSource& AMap) {
    constexpr int kTile = 64;
    // Byte distance between the sources of two neighbouring upright pixels: for 3-byte pixels -3
    // with orientation 2, and minus one whole stride with orientation 6. It must be signed, hence
    // the cast of the stride.
    const std::ptrdiff_t step = std::ptrdiff_t(AMap.Ax) * B + std::ptrdiff_t(AMap.Ay) * std::ptrdiff_t(ASrcStride);
    for (int y0 = 0; y0 < AHeight; y0 += kTile)
        for (int x0 = 0; x0 < AWidth; x0 += kTile) {
            // The tiles at the right and bottom edges are cut short: a width of 100 gives columns
            // 0..63 and 64..99.
            const int y1 = std::min(y0 + kTile, AHeight), x1 = std::min(x0 + kTile, AWidth);
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* d = ADst + static_cast<std::size_t>(y) * ADstStride + static_cast<std::size_t>(x0) * B;
                const std::uint8_t* s = ASrc + static_cast<std::size_t>(AMap.Sy(x0, y)) * ASrcStride +
                                        static_cast<std::size_t>(AMap.Sx(x0, y)) * B;
                for (int x = x0; x < x1; ++x, d += B, s += step) std::memcpy(d, s, B);
            }
        }
}

// 1- and 4-bit pixels: palette indexes packed from the most significant bits on.
unsigned GetIndex(const std::uint8_t* ARow, int AX, int ABits) {
    // For 4-bit pixels AX = 3 gives bit 12: byte 1, shifted by 0, the low half. This relies on a
    // pixel never crossing a byte border, which holds for 1 and 4 bits.
    const int bit = AX * ABits;
    return (ARow[bit >> 3] >> (8 - ABits - (bit & 7))) & ((1u << ABits) - 1);
}

void SetIndex(std::uint8_t* ARow, int AX, int ABits, unsigned AIndex) {
    const int bit = AX * ABits;
    const int shift = 8 - ABits - (bit & 7);
    const unsigned mask = ((1u << ABits) - 1) << shift;
    // Reads, masks and writes back, because the byte also holds neighbouring pixels. AIndex must
    // fit in ABits or it would spill into them; GetIndex() masks its result accordingly.
    ARow[bit >> 3] = static_cast<std::uint8_t>((ARow[bit >> 3] & ~mask) | (AIndex << shift));
}

}  // namespace

void OrientUpright(TBitmap& ABitmap, int AOrientation) {
    if (AOrientation < 2 || AOrientation > 8 || ABitmap.Empty() || ABitmap.PixelFormat() == pfDevice) return;
    const int w = ABitmap.Width(), h = ABitmap.Height();
    const int outW = OrientationSwapsSides(AOrientation) ? h : w;
    const int outH = OrientationSwapsSides(AOrientation) ? w : h;
    const TSource map{AOrientation, w, h};

    TBitmap out;
    if (ABitmap.PixelFormat() == pfCustom)
        out.NewCustomPicture(ABitmap.CustomMasks(), outW, outH);
    else
        out.NewPicture(ABitmap.PixelFormat(), outW, outH);
    const int bits = ABitmap.BitsPerPixel();
    // Row y is addressed below as row 0 plus y strides, so both bitmaps must hold their rows
    // top-down at a constant distance.
    const std::uint8_t* src = ABitmap.ScanLine(0);
    const std::size_t srcStride = ABitmap.StrideBytes();
    std::uint8_t* dst = out.ScanLine(0);
    const std::size_t dstStride = out.StrideBytes();
    switch (bits) {
        case 8: CopyTurned<1>(src, srcStride, dst, dstStride, outW, outH, map); break;
        case 16: CopyTurned<2>(src, srcStride, dst, dstStride, outW, outH, map); break;
        case 24: CopyTurned<3>(src, srcStride, dst, dstStride, outW, outH, map); break;
        case 32: CopyTurned<4>(src, srcStride, dst, dstStride, outW, outH, map); break;
        default:
            for (int y = 0; y < outH; ++y)
                for (int x = 0; x < outW; ++x)
                    SetIndex(dst + static_cast<std::size_t>(y) * dstStride, x, bits,
                             GetIndex(src + static_cast<std::size_t>(map.Sy(x, y)) * srcStride, map.Sx(x, y), bits));
            break;
    }
    // The copied indexes keep their meaning only with the same palette.
    out.SetPalette(ABitmap.Palette());
    // Must come last: src points into ABitmap until the copy is finished. It also means that a
    // failed allocation above leaves ABitmap as it was.
    ABitmap.Assign(std::move(out));
}

}  // namespace tk
