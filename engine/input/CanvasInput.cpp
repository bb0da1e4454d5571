#include "engine/input/CanvasInput.h"

#include <cmath>
#include <vector>

#include <opencv2/core/utility.hpp>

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

// The turned picture placed at (canvas.left, canvas.top) of a canvas, sampled at the taps
// (output row oy reads canvas rows ty[oy], column ox reads columns tx[ox]); canvas.side unused.
void fillFromTaps(const cv::Mat& bgr, const SquareCanvas& canvas, const std::vector<Tap>& ty, const std::vector<Tap>& tx, int size,
                  const InputNorm& norm, float* out, std::size_t rowStride) {
    // Size of the turned picture.
    const int w = canvas.turns % 2 ? bgr.rows : bgr.cols, h = canvas.turns % 2 ? bgr.cols : bgr.rows;
    const int W = bgr.cols, H = bgr.rows;
    const float grey = canvas.fill == CanvasFill::Grey ? 128.0f : 0.0f;
    const std::size_t stride = rowStride ? rowStride : 3 * static_cast<std::size_t>(size);

    // Canvas pixel (cy, cx) as R, G, B floats.
    auto pixel = [&](int cy, int cx, float rgb[3]) {
        int py = cy - canvas.top, px = cx - canvas.left;
        if (py < 0 || px < 0 || py >= h || px >= w) {
            if (canvas.fill != CanvasFill::Replicate) {
                rgb[0] = rgb[1] = rgb[2] = grey;
                return;
            }
            py = std::clamp(py, 0, h - 1);
            px = std::clamp(px, 0, w - 1);
        }
        int sx = px, sy = py;  // turned picture (px, py) -> picture (sx, sy)
        switch (canvas.turns) {
        case 1: sx = py; sy = H - 1 - px; break;
        case 2: sx = W - 1 - px; sy = H - 1 - py; break;
        case 3: sx = W - 1 - py; sy = px; break;
        default: break;
        }
        const unsigned char* p = bgr.ptr<unsigned char>(sy) + 3 * sx;
        rgb[0] = p[2];
        rgb[1] = p[1];
        rgb[2] = p[0];
    };

    // One output pixel from its four taps; where it is computed from does not change its value.
    auto sample = [&](int oy, int ox) {
        const Tap& a = ty[static_cast<std::size_t>(oy)];
        const Tap& b = tx[static_cast<std::size_t>(ox)];
        float tl[3], tr[3], bl[3], br[3];
        pixel(a.i0, b.i0, tl);
        pixel(a.i0, b.i1, tr);
        pixel(a.i1, b.i0, bl);
        pixel(a.i1, b.i1, br);
        float* px = out + static_cast<std::size_t>(oy) * stride + 3 * static_cast<std::size_t>(ox);
        for (int c = 0; c < 3; ++c) {
            const float top = tl[c] + (tr[c] - tl[c]) * b.frac;
            const float bottom = bl[c] + (br[c] - bl[c]) * b.frac;
            px[c] = norm(c, top + (bottom - top) * a.frac);
        }
    };
    // The picture is read along its rows: a quarter-turned canvas walks the picture's columns
    // along its own rows, which on a large picture costs a cache and TLB miss per tap, so it is
    // filled column by column instead.
    const bool sideways = canvas.turns % 2 == 1;
    auto fill = [&](const cv::Range& lines) {
        for (int line = lines.start; line < lines.end; ++line)
            for (int along = 0; along < size; ++along) {
                if (sideways)
                    sample(along, line);
                else
                    sample(line, along);
            }
    };
    if (ThreadBudget::shared().threads(cv::getNumThreads()) > 1)
        cv::parallel_for_(cv::Range(0, size), fill);
    else
        fill(cv::Range(0, size));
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
