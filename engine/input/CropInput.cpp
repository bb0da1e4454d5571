/*
 * Samples a rectangle of a B, G, R byte picture as if it had been padded to a square and resized,
 * and writes normalised R, G, B floats. fillCropInput never builds the square: padOffset gives the
 * content's position in it, legacyTaps turns each output row and column into two crop indices and
 * a weight, and the blend reads the picture through those tables. padToSquare and
 * resizeLegacyBilinear do the same geometry with real intermediate pictures, sharing the two
 * helpers. clipFloor makes an integer crop from a float box. No state is kept between calls.
 */
#include "engine/input/CropInput.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace tamblet::engine {
namespace {

// Source taps of one output coordinate of the legacy resize, as crop-relative indices
// (-1 when the tap falls into the zero padding).
struct Tap {
    int i0 = -1, i1 = -1;
    float frac = 0.f;
};

// Indices are worked out in the padded square, then shifted by `before` into the crop. For a crop
// 3 wide and 5 tall, centred, side is 5 and before 1: with size 2 the ratio is 2.5, so column 0
// hits padding (-1, -1), while column 1 has src 2.5, square indices 2 and 3, crop indices 1 and 2,
// and frac 0.5.
std::vector<Tap> legacyTaps(int side, int size, int before, int extent) {
    // tfjs: ratio in float, src = ratio * dst, floor / ceil clamped at the last index.
    const float ratio = static_cast<float>(side) / static_cast<float>(size);
    std::vector<Tap> taps(static_cast<std::size_t>(size));
    for (int d = 0; d < size; ++d) {
        const float src = ratio * static_cast<float>(d);
        const int lo = static_cast<int>(std::floor(src));
        // Enlarging can put src past the last index: side 2 to size 4 gives src 1.5 for d = 3,
        // whose ceil 2 is clamped to 1. Both taps are then the same pixel and the weight has no
        // effect.
        const int hi = std::min(side - 1, static_cast<int>(std::ceil(src)));
        Tap& t = taps[static_cast<std::size_t>(d)];
        t.frac = src - static_cast<float>(lo);
        const int c0 = lo - before, c1 = hi - before;
        // Only the index becomes -1; the weight stays, so a pixel on the content's edge blends
        // with zero padding.
        t.i0 = (c0 >= 0 && c0 < extent) ? c0 : -1;
        t.i1 = (c1 >= 0 && c1 < extent) ? c1 : -1;
    }
    return taps;
}

void checkPicture(const cv::Mat& bgr) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.dims == 2);
}

void checkCrop(const cv::Mat& bgr, const cv::Rect& crop) {
    if (crop.width <= 0 || crop.height <= 0) throw std::invalid_argument("empty crop");
    // The intersection equals the crop only when the crop lies wholly inside the picture.
    // fillCropInput does unchecked pointer reads that depend on this.
    if ((crop & cv::Rect(0, 0, bgr.cols, bgr.rows)) != crop)
        throw std::invalid_argument("crop outside the picture");
}

}  // namespace

cv::Point padOffset(cv::Size crop, PadMode mode) {
    if (mode == PadMode::After) return {0, 0};
    const int d = std::abs(crop.width - crop.height);
    // JS Math.round of d/2 goes after the content; for odd d that is the larger half.
    const int after = (d + 1) / 2;
    // A 4 x 7 crop has d = 3, so after is 2 and before is 1, added on the narrower axis, here x. A
    // square crop gives (0, 0).
    const int before = d - after;
    return crop.width < crop.height ? cv::Point(before, 0) : cv::Point(0, before);
}

cv::Rect clipFloor(const cv::Rect2d& box, cv::Size pic) {
    const double x = std::max(box.x, 0.0), y = std::max(box.y, 0.0);
    // Width is measured from the clipped x, so a box at -10 of width 50 keeps 40. A box starting
    // at 120 in a picture 100 wide gets -20, which checkCrop later refuses.
    const double w = std::min(box.x + box.width - x, pic.width - x);
    const double h = std::min(box.y + box.height - y, pic.height - y);
    auto fl = [](double v) {
        // Saturate instead of overflowing int for absurd inputs.
        v = std::floor(v);
        return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
    };
    return {fl(x), fl(y), fl(w), fl(h)};
}

// `out` must have room for 3 * size * size floats. Padding is normalised like any pixel, so it
// ends up as (0 - mean) / divisor - offset and not as zero.
void fillCropInput(const cv::Mat& bgr, const cv::Rect& crop, int size, PadMode mode, const InputNorm& norm, float* out) {
    checkPicture(bgr);
    checkCrop(bgr, crop);
    if (size <= 0) throw std::invalid_argument("non-positive input size");
    const int side = std::max(crop.width, crop.height);
    const cv::Point before = padOffset(crop.size(), mode);
    const auto rows = legacyTaps(side, size, before.y, crop.height);
    const auto cols = legacyTaps(side, size, before.x, crop.width);

    for (int r = 0; r < size; ++r) {
        const Tap& ty = rows[static_cast<std::size_t>(r)];
        // Taps are relative to the crop, hence the added crop.y and crop.x. A null row stands for
        // a padding row, which `at` reads as zero.
        const uchar* row0 = ty.i0 >= 0 ? bgr.ptr<uchar>(crop.y + ty.i0) + 3 * crop.x : nullptr;
        const uchar* row1 = ty.i1 >= 0 ? bgr.ptr<uchar>(crop.y + ty.i1) + 3 * crop.x : nullptr;
        for (int c = 0; c < size; ++c) {
            const Tap& tx = cols[static_cast<std::size_t>(c)];
            float* px = out + (static_cast<std::size_t>(r) * size + c) * 3;
            for (int ch = 0; ch < 3; ++ch) {
                const int b = 2 - ch;  // B,G,R bytes -> R,G,B
                auto at = [&](const uchar* row, int i) -> float {
                    return (row && i >= 0) ? static_cast<float>(row[3 * i + b]) : 0.f;
                };
                const float tl = at(row0, tx.i0), tr = at(row0, tx.i1);
                const float bl = at(row1, tx.i0), br = at(row1, tx.i1);
                const float top = tl + (tr - tl) * tx.frac;
                const float bottom = bl + (br - bl) * tx.frac;
                px[ch] = norm(ch, top + (bottom - top) * ty.frac);
            }
        }
    }
}

cv::Mat padToSquare(const cv::Mat& bgr, PadMode mode) {
    checkPicture(bgr);
    if (bgr.empty()) throw std::invalid_argument("empty crop");
    const int side = std::max(bgr.cols, bgr.rows);
    cv::Mat square(side, side, CV_8UC3, cv::Scalar::all(0));
    const cv::Point at = padOffset(bgr.size(), mode);
    // square(...) is a header onto the same pixels. copyTo writes through it because size and type
    // already match; with a mismatch it would allocate a new buffer and leave the square black.
    bgr.copyTo(square(cv::Rect(at, bgr.size())));
    return square;
}

cv::Mat resizeLegacyBilinear(const cv::Mat& src, cv::Size size) {
    if (src.empty()) throw std::invalid_argument("empty picture");
    if (size.width <= 0 || size.height <= 0) throw std::invalid_argument("non-positive size");
    cv::Mat f;
    src.convertTo(f, CV_MAKETYPE(CV_32F, src.channels()));
    const int cn = f.channels();
    // With no padding and the extent equal to the side, no tap can be -1, so the loops below use
    // the indices without a check. Each axis has its own ratio, so the aspect may change.
    const auto rows = legacyTaps(src.rows, size.height, 0, src.rows);
    const auto cols = legacyTaps(src.cols, size.width, 0, src.cols);
    cv::Mat dst(size, f.type());
    for (int r = 0; r < size.height; ++r) {
        const Tap& ty = rows[static_cast<std::size_t>(r)];
        const float* r0 = f.ptr<float>(ty.i0);
        const float* r1 = f.ptr<float>(ty.i1);
        float* out = dst.ptr<float>(r);
        for (int c = 0; c < size.width; ++c) {
            const Tap& tx = cols[static_cast<std::size_t>(c)];
            for (int ch = 0; ch < cn; ++ch) {
                const float tl = r0[tx.i0 * cn + ch], tr = r0[tx.i1 * cn + ch];
                const float bl = r1[tx.i0 * cn + ch], br = r1[tx.i1 * cn + ch];
                const float top = tl + (tr - tl) * tx.frac;
                const float bottom = bl + (br - bl) * tx.frac;
                out[c * cn + ch] = top + (bottom - top) * ty.frac;
            }
        }
    }
    return dst;
}

}  // namespace tamblet::engine
