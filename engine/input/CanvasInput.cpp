#include "engine/input/CanvasInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "engine/graph/Lanes.h"
#include "engine/graph/ThreadBudget.h"

namespace tamblet::engine {

SquareCanvas SquareCanvas::bordered(int width, int height, double margin, CanvasFill fill, int turns) {
    if (turns % 2 == 1) std::swap(width, height);
    const int longer = std::max(width, height);
    const int m = static_cast<int>(std::lround(margin * longer));
    const int side = longer + 2 * m;
    return {side, (side - width) / 2, (side - height) / 2, fill, turns};
}

cv::Size reshapedSize(int width, int height, int size) {
    const double scale = static_cast<double>(size) / std::max(width, height);
    return {static_cast<int>(std::round(width * scale)), static_cast<int>(std::round(height * scale))};
}

namespace {

// One axis of the legacy bilinear mapping: for each output index the two canvas indices and
// the weight of the second.
struct Tap {
    int i0, i1;
    float frac;
};

std::vector<Tap> taps(int canvasSide, int size) {
    std::vector<Tap> t(static_cast<std::size_t>(size));
    const float ratio = static_cast<float>(canvasSide) / static_cast<float>(size);
    for (int o = 0; o < size; ++o) {
        const float src = ratio * static_cast<float>(o);
        const int i0 = std::max(0, static_cast<int>(std::floor(src)));
        const int i1 = std::min(canvasSide - 1, static_cast<int>(std::ceil(src)));
        t[static_cast<std::size_t>(o)] = {i0, i1, src - static_cast<float>(i0)};
    }
    return t;
}

// (raw - mean) / divisor - offset over a line, as InputNorm computes it, eight at a time so that
// the compiler makes vector divisions of it (the division dominates the sampling otherwise).
void normaliseLine(const float* __restrict__ raw, const float* __restrict__ means, float divisor, float offset, float* __restrict__ out,
                   std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (std::size_t k = 0; k < 8; ++k) out[i + k] = (raw[i + k] - means[i + k]) / divisor - offset;
    for (; i < count; ++i) out[i] = (raw[i] - means[i]) / divisor - offset;
}

// One axis of the sampling in source bytes: for each output index, the byte offsets of its two
// taps along that axis of the picture (or kOutside), and the weight of the second.
struct AxisTaps {
    static constexpr std::ptrdiff_t kOutside = -1;
    std::vector<std::ptrdiff_t> off0, off1;
    std::vector<float> frac;
};

// The turned picture's index p along one axis (0..n-1) as a byte offset in the picture: `first`
// for p = 0 and `step` per index (negative when the turn runs that axis backwards).
AxisTaps axisTaps(const std::vector<Tap>& taps, int start, int n, std::ptrdiff_t first, std::ptrdiff_t step, bool replicate) {
    AxisTaps a;
    a.off0.reserve(taps.size());
    a.off1.reserve(taps.size());
    a.frac.reserve(taps.size());
    auto offset = [&](int canvasIndex) {
        int p = canvasIndex - start;
        if (p < 0 || p >= n) {
            if (!replicate) return AxisTaps::kOutside;
            p = std::clamp(p, 0, n - 1);
        }
        return first + step * p;
    };
    for (const Tap& t : taps) {
        a.off0.push_back(offset(t.i0));
        a.off1.push_back(offset(t.i1));
        a.frac.push_back(t.frac);
    }
    return a;
}

// The turned picture placed at (canvas.left, canvas.top) of a canvas, sampled at the taps
// (output row oy reads canvas rows ty[oy], column ox reads columns tx[ox]); canvas.side unused.
// A tap's source address is the sum of a row part and a column part, each from a table per
// axis, so a turn costs nothing per pixel.
void fillFromTaps(const cv::Mat& bgr, const SquareCanvas& canvas, const std::vector<Tap>& ty, const std::vector<Tap>& tx, int size,
                  const InputNorm& norm, float* out, std::size_t rowStride) {
    const int W = bgr.cols, H = bgr.rows;
    const int w = canvas.turns % 2 ? H : W, h = canvas.turns % 2 ? W : H;  // the turned picture
    const auto line = static_cast<std::ptrdiff_t>(bgr.step[0]);
    const std::ptrdiff_t lastRow = (H - 1) * line, lastCol = 3 * static_cast<std::ptrdiff_t>(W - 1);
    // (first, step) of the turned picture's rows and columns in picture bytes.
    std::ptrdiff_t rowFirst = 0, rowStep = line, colFirst = 0, colStep = 3;
    switch (canvas.turns) {
    case 1: rowFirst = 0, rowStep = 3, colFirst = lastRow, colStep = -line; break;
    case 2: rowFirst = lastRow, rowStep = -line, colFirst = lastCol, colStep = -3; break;
    case 3: rowFirst = lastCol, rowStep = -3, colFirst = 0, colStep = line; break;
    default: break;
    }
    const bool replicate = canvas.fill == CanvasFill::Replicate;
    const AxisTaps rows = axisTaps(ty, canvas.top, h, rowFirst, rowStep, replicate);
    const AxisTaps cols = axisTaps(tx, canvas.left, w, colFirst, colStep, replicate);
    const float grey = canvas.fill == CanvasFill::Grey ? 128.0f : 0.0f;
    const std::size_t stride = rowStride ? rowStride : 3 * static_cast<std::size_t>(size);
    const unsigned char* data = bgr.data;

    // One output pixel's R, G, B from its four taps, before normalisation, in the same float
    // operations whatever the turn.
    auto sample = [&](std::size_t y, std::size_t x, float* rgb) {
        const std::ptrdiff_t r0 = rows.off0[y], r1 = rows.off1[y], c0 = cols.off0[x], c1 = cols.off1[x];
        const float fy = rows.frac[y], fx = cols.frac[x];
        constexpr auto kOut = AxisTaps::kOutside;
        if (r0 != kOut && r1 != kOut && c0 != kOut && c1 != kOut) {
            const unsigned char *tl = data + r0 + c0, *tr = data + r0 + c1, *bl = data + r1 + c0, *br = data + r1 + c1;
            for (int c = 0; c < 3; ++c) {
                const int b = 2 - c;  // B, G, R bytes
                const float top = float(tl[b]) + (float(tr[b]) - float(tl[b])) * fx;
                const float bottom = float(bl[b]) + (float(br[b]) - float(bl[b])) * fx;
                rgb[c] = top + (bottom - top) * fy;
            }
            return;
        }
        auto at = [&](std::ptrdiff_t r, std::ptrdiff_t col, int b) { return r == kOut || col == kOut ? grey : float(data[r + col + b]); };
        for (int c = 0; c < 3; ++c) {
            const int b = 2 - c;
            const float tl = at(r0, c0, b), tr = at(r0, c1, b), bl = at(r1, c0, b), br = at(r1, c1, b);
            const float top = tl + (tr - tl) * fx;
            const float bottom = bl + (br - bl) * fx;
            rgb[c] = top + (bottom - top) * fy;
        }
    };
    // The picture is read along its rows: a quarter-turned canvas walks the picture's columns
    // along its own rows, which on a large picture costs a cache and TLB miss per tap, so it is
    // filled column by column instead. A line is sampled first and normalised in one pass.
    const bool sideways = canvas.turns % 2 == 1;
    const auto n = static_cast<std::size_t>(size);
    std::vector<float> means(3 * n);
    for (std::size_t i = 0; i < means.size(); ++i) means[i] = norm.mean[i % 3];
    auto fill = [&](int begin, int end) {
        std::vector<float> raw(3 * n), line(3 * n);
        for (int l = begin; l < end; ++l) {
            const auto fixed = static_cast<std::size_t>(l);
            for (std::size_t along = 0; along < n; ++along)
                sample(sideways ? along : fixed, sideways ? fixed : along, raw.data() + 3 * along);
            float* dst = sideways ? line.data() : out + fixed * stride;
            normaliseLine(raw.data(), means.data(), norm.divisor, norm.offset, dst, 3 * n);
            if (sideways)
                for (std::size_t along = 0; along < n; ++along)
                    std::copy_n(line.data() + 3 * along, 3, out + along * stride + 3 * fixed);
        }
    };
    forRanges(size, ThreadBudget::shared().threads(cv::getNumThreads()), fill);
}

}  // namespace

void fillCanvasInput(const cv::Mat& bgr, const SquareCanvas& canvas, int size, const InputNorm& norm, float* out, std::size_t rowStride) {
    CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty() && canvas.side > 0 && size > 0);
    CV_Assert(canvas.turns >= 0 && canvas.turns <= 3);
    const auto t = taps(canvas.side, size);
    fillFromTaps(bgr, canvas, t, t, size, norm, out, rowStride);
}

void fillStretchedInput(const cv::Mat& bgr, int turns, int size, const InputNorm& norm, float* out) {
    CV_Assert(bgr.type() == CV_8UC3 && !bgr.empty() && size > 0);
    CV_Assert(turns >= 0 && turns <= 3);
    const int w = turns % 2 ? bgr.rows : bgr.cols, h = turns % 2 ? bgr.cols : bgr.rows;
    fillFromTaps(bgr, {std::max(w, h), 0, 0, CanvasFill::Zero, turns}, taps(h, size), taps(w, size), size, norm, out, 0);
}

}  // namespace tamblet::engine
