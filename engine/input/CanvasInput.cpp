#include "engine/input/CanvasInput.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>
#include <vector>

#include <opencv2/core/hal/intrin.hpp>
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

// The four taps' bytes (R, G, B order) of `count` pixels inside the picture. Upright, tap (row
// r, column c) is at base_r + v_c: 00 = b00 + v0, 01 = b01 + v1, 10 = b10 + v0, 11 = b11 + v1
// (b00 = b01 the upper row, b10 = b11 the lower). Sideways the line is a column pair and the
// offsets run along rows: 00 = b00 + v0, 01 = b01 + v0, 10 = b10 + v1, 11 = b11 + v1.
void gatherInside(const unsigned char* __restrict__ b00, const unsigned char* __restrict__ b01, const unsigned char* __restrict__ b10,
                  const unsigned char* __restrict__ b11, const std::ptrdiff_t* __restrict__ v0, const std::ptrdiff_t* __restrict__ v1,
                  bool sideways, std::size_t count, unsigned char* __restrict__ q00, unsigned char* __restrict__ q01,
                  unsigned char* __restrict__ q10, unsigned char* __restrict__ q11) {
    for (std::size_t a = 0; a < count; ++a) {
        const std::ptrdiff_t o0 = v0[a], o1 = v1[a];
        const unsigned char* p00 = b00 + o0;
        const unsigned char* p01 = b01 + (sideways ? o0 : o1);
        const unsigned char* p10 = b10 + (sideways ? o1 : o0);
        const unsigned char* p11 = b11 + o1;
        for (std::size_t c = 0; c < 3; ++c) {
            q00[3 * a + c] = p00[2 - c];
            q01[3 * a + c] = p01[2 - c];
            q10[3 * a + c] = p10[2 - c];
            q11[3 * a + c] = p11[2 - c];
        }
    }
}

// Bilinear blend of a line's four taps (00 top left, 01 top right, 10 bottom left, 11 bottom
// right), across by fx then down by fy: per value the same float operations as one at a time,
// four values per vector operation. Along an upright line fx varies (fx[i]) and fy is the
// line's; along a sideways one fy varies.
template <bool kAcrossVaries>
void blendLine(const unsigned char* q00, const unsigned char* q01, const unsigned char* q10, const unsigned char* q11, const float* fracs,
               float lineFrac, float* out, std::size_t count) {
    std::size_t i = 0;
#if CV_SIMD128
    auto load = [](const unsigned char* q) { return cv::v_cvt_f32(cv::v_reinterpret_as_s32(cv::v_load_expand_q(q))); };
    const cv::v_float32x4 fixed = cv::v_setall_f32(lineFrac);
    for (; i + 4 <= count; i += 4) {
        const cv::v_float32x4 a = load(q00 + i), b = load(q01 + i), c = load(q10 + i), d = load(q11 + i);
        const cv::v_float32x4 x = kAcrossVaries ? cv::v_load(fracs + i) : fixed, y = kAcrossVaries ? fixed : cv::v_load(fracs + i);
        const cv::v_float32x4 top = a + (b - a) * x, bottom = c + (d - c) * x;
        cv::v_store(out + i, top + (bottom - top) * y);
    }
#endif
    for (; i < count; ++i) {
        const float x = kAcrossVaries ? fracs[i] : lineFrac, y = kAcrossVaries ? lineFrac : fracs[i];
        const float top = float(q00[i]) + (float(q01[i]) - float(q00[i])) * x;
        const float bottom = float(q10[i]) + (float(q11[i]) - float(q10[i])) * x;
        out[i] = top + (bottom - top) * y;
    }
}

// One axis of the sampling in source bytes: for each output index, the byte offsets of its two
// taps along that axis of the picture (or kOutside), and the weight of the second.
struct AxisTaps {
    static constexpr std::ptrdiff_t kOutside = -1;
    std::vector<std::ptrdiff_t> off0, off1;
    std::vector<float> frac;
    // [insideBegin, insideEnd): the indices whose two taps are both on the picture (contiguous:
    // the picture is one span of the canvas).
    std::size_t insideBegin = 0, insideEnd = 0;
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
    auto inside = [&](std::size_t i) { return a.off0[i] != AxisTaps::kOutside && a.off1[i] != AxisTaps::kOutside; };
    while (a.insideBegin < taps.size() && !inside(a.insideBegin)) ++a.insideBegin;
    a.insideEnd = a.insideBegin;
    while (a.insideEnd < taps.size() && inside(a.insideEnd)) ++a.insideEnd;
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
    const std::size_t stride = rowStride ? rowStride : 3 * static_cast<std::size_t>(size);
    const unsigned char* data = bgr.data;
    // A tap outside the picture reads this pixel: the fill's value is a whole byte (0 or 128).
    const unsigned char fillByte = canvas.fill == CanvasFill::Grey ? 128 : 0;
    const unsigned char fillPixel[3] = {fillByte, fillByte, fillByte};
    constexpr auto kOut = AxisTaps::kOutside;
    auto pixel = [&](std::ptrdiff_t r, std::ptrdiff_t c) { return r == kOut || c == kOut ? fillPixel : data + r + c; };

    // The picture is read along its rows: a quarter-turned canvas walks the picture's columns
    // along its own rows, which on a large picture costs a cache and TLB miss per tap, so it is
    // filled column by column instead.
    // A line is made in three passes: its four taps' bytes are gathered (R, G, B order), then
    // blended, then normalised. The blend is the same float operations as one pixel at a time
    // (across, then down), four values per vector operation.
    const bool sideways = canvas.turns % 2 == 1;
    const auto n = static_cast<std::size_t>(size);
    const std::size_t count = 3 * n;
    // Along a line one axis varies; the other's two taps and weight are the line's.
    const AxisTaps& lineAxis = sideways ? cols : rows;
    const AxisTaps& alongAxis = sideways ? rows : cols;
    std::vector<float> means(count), alongFrac(count);  // per value of a line
    for (std::size_t i = 0; i < count; ++i) {
        means[i] = norm.mean[i % 3];
        alongFrac[i] = alongAxis.frac[i / 3];
    }
    // The four taps' bytes of line `fixed`, in R, G, B order.
    auto gather = [&](std::size_t fixed, unsigned char* q00, unsigned char* q01, unsigned char* q10, unsigned char* q11) {
        const std::ptrdiff_t f0 = lineAxis.off0[fixed], f1 = lineAxis.off1[fixed];
        if (f0 == kOut && f1 == kOut) {  // a line of the canvas beyond the picture: all fill
            for (unsigned char* q : {q00, q01, q10, q11}) std::fill_n(q, count, fillByte);
            return;
        }
        // Where a tap may lie outside the picture, one pixel at a time; (row, column) taps: the
        // line's pair is the rows upright, the columns sideways.
        auto edge = [&](std::size_t a) {
            const std::ptrdiff_t v0 = alongAxis.off0[a], v1 = alongAxis.off1[a];
            const unsigned char* p[4] = {sideways ? pixel(v0, f0) : pixel(f0, v0), sideways ? pixel(v0, f1) : pixel(f0, v1),
                                         sideways ? pixel(v1, f0) : pixel(f1, v0), sideways ? pixel(v1, f1) : pixel(f1, v1)};
            for (std::size_t c = 0; c < 3; ++c) {
                q00[3 * a + c] = p[0][2 - c];
                q01[3 * a + c] = p[1][2 - c];
                q10[3 * a + c] = p[2][2 - c];
                q11[3 * a + c] = p[3][2 - c];
            }
        };
        const bool lineInside = f0 != kOut && f1 != kOut;
        const std::size_t lo = lineInside ? alongAxis.insideBegin : n, hi = lineInside ? alongAxis.insideEnd : n;
        for (std::size_t a = 0; a < lo; ++a) edge(a);
        if (lo < hi) {  // inside the picture a tap is a line base plus an offset along it
            const unsigned char *base0 = data + f0, *base1 = data + f1;
            gatherInside(base0, sideways ? base1 : base0, sideways ? base0 : base1, base1, alongAxis.off0.data() + lo,
                         alongAxis.off1.data() + lo, sideways, hi - lo, q00 + 3 * lo, q01 + 3 * lo, q10 + 3 * lo, q11 + 3 * lo);
        }
        for (std::size_t a = std::max(lo, hi); a < n; ++a) edge(a);
    };
    auto fill = [&](int begin, int end) {
        std::vector<unsigned char> taps(4 * count);
        unsigned char *q00 = taps.data(), *q01 = q00 + count, *q10 = q01 + count, *q11 = q10 + count;
        std::vector<float> raw(count), line(count);
        std::optional<std::size_t> gathered;  // the line whose taps are in `taps`
        for (int k = begin; k < end; ++k) {
            // Even lines first, then odd ones: contiguous parts get alike shares of picture and
            // of the canvas around it.
            const auto fixed = static_cast<std::size_t>(k < (size + 1) / 2 ? 2 * k : 2 * (k - (size + 1) / 2) + 1);
            // Upsampled, lines often read the same pair as the line before: only the weight differs.
            if (!gathered || lineAxis.off0[*gathered] != lineAxis.off0[fixed] || lineAxis.off1[*gathered] != lineAxis.off1[fixed])
                gather(fixed, q00, q01, q10, q11);
            gathered = fixed;
            if (sideways)
                blendLine<false>(q00, q01, q10, q11, alongFrac.data(), lineAxis.frac[fixed], raw.data(), count);
            else
                blendLine<true>(q00, q01, q10, q11, alongFrac.data(), lineAxis.frac[fixed], raw.data(), count);
            float* dst = sideways ? line.data() : out + fixed * stride;
            normaliseLine(raw.data(), means.data(), norm.divisor, norm.offset, dst, count);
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
