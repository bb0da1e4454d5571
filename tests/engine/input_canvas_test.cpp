// CanvasInput: a canvas that turns the picture while sampling gives, value for value, the
// input of the picture turned beforehand (cv::rotate) on the same canvas without a turn, for
// every turn, placement and fill, for whole inputs and for tiles of a larger one; and the
// upright input is TF1's legacy bilinear mapping, computed here the plain way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/input/CanvasInput.h"

namespace te = tamblet::engine;

namespace {

cv::Mat turned(const cv::Mat& bgr, int turns) {
    if (turns == 0) return bgr.clone();
    cv::Mat out;
    cv::rotate(bgr, out, turns == 1 ? cv::ROTATE_90_CLOCKWISE : turns == 2 ? cv::ROTATE_180 : cv::ROTATE_90_COUNTERCLOCKWISE);
    return out;
}

// The canvas pixel (cx, cy) of the upright picture placed at (left, top), as R, G, B floats.
float canvasValue(const cv::Mat& bgr, const te::SquareCanvas& canvas, int cy, int cx, int c) {
    int py = cy - canvas.top, px = cx - canvas.left;
    if (py < 0 || px < 0 || py >= bgr.rows || px >= bgr.cols) {
        if (canvas.fill == te::CanvasFill::Zero) return 0.f;
        if (canvas.fill == te::CanvasFill::Grey) return 128.f;
        py = std::clamp(py, 0, bgr.rows - 1);
        px = std::clamp(px, 0, bgr.cols - 1);
    }
    return bgr.at<cv::Vec3b>(py, px)[2 - c];
}

// src = dst * in / out, floor and ceil neighbours (the ceil clamped to the last index), in float.
float legacyBilinear(const cv::Mat& bgr, const te::SquareCanvas& canvas, int sideY, int sideX, int size, int oy, int ox, int c) {
    const float sy = float(sideY) / float(size) * float(oy), sx = float(sideX) / float(size) * float(ox);
    const int y0 = int(std::floor(sy)), x0 = int(std::floor(sx));
    const int y1 = std::min(sideY - 1, int(std::ceil(sy))), x1 = std::min(sideX - 1, int(std::ceil(sx)));
    const float fy = sy - float(y0), fx = sx - float(x0);
    const float top = canvasValue(bgr, canvas, y0, x0, c) + (canvasValue(bgr, canvas, y0, x1, c) - canvasValue(bgr, canvas, y0, x0, c)) * fx;
    const float bottom = canvasValue(bgr, canvas, y1, x0, c) + (canvasValue(bgr, canvas, y1, x1, c) - canvasValue(bgr, canvas, y1, x0, c)) * fx;
    return top + (bottom - top) * fy;
}

TEST(CanvasInput, UprightInputIsTheLegacyBilinearMappingOfTheCanvas) {
    cv::Mat picture(19, 30, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    // A view into a larger picture: rows further apart than their pixels.
    cv::Mat wide(19, 45, CV_8UC3);
    rng.fill(wide, cv::RNG::UNIFORM, 0, 256);
    const cv::Mat view = wide(cv::Rect(5, 0, 30, 19));
    constexpr te::InputNorm norm{{10.f, 20.f, 30.f}, 127.5f, 1.f};
    for (const cv::Mat& bgr : {picture, view}) {
        const std::vector<std::pair<const char*, te::SquareCanvas>> canvases = {
            {"padded", te::SquareCanvas::padded(bgr.cols, bgr.rows)},
            {"bordered, grey", te::SquareCanvas::bordered(bgr.cols, bgr.rows, 0.25, te::CanvasFill::Grey)},
            {"bordered, replicate", te::SquareCanvas::bordered(bgr.cols, bgr.rows, 0.4, te::CanvasFill::Replicate)},
        };
        for (const auto& [what, canvas] : canvases)
            for (const int size : {13, 48}) {
                std::vector<float> got(3 * size * size);
                te::fillCanvasInput(bgr, canvas, size, norm, got.data());
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(got[(y * size + x) * 3 + c], norm(c, legacyBilinear(bgr, canvas, canvas.side, canvas.side, size, y, x, c)))
                                << what << ", size " << size << " at " << x << "," << y << " channel " << c;
            }
        // Stretched: each axis scaled on its own.
        const int size = 24;
        std::vector<float> got(3 * size * size);
        te::fillStretchedInput(bgr, 0, size, norm, got.data());
        const te::SquareCanvas whole = te::SquareCanvas::padded(bgr.cols, bgr.rows);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got[(y * size + x) * 3 + c], norm(c, legacyBilinear(bgr, whole, bgr.rows, bgr.cols, size, y, x, c)))
                        << "stretched at " << x << "," << y << " channel " << c;
    }
}

TEST(CanvasInput, TurningWhileSamplingEqualsSamplingTheTurnedPicture) {
    cv::Mat picture(23, 37, CV_8UC3);
    cv::RNG rng(15);
    rng.fill(picture, cv::RNG::UNIFORM, 0, 256);
    constexpr te::InputNorm norm{{10.f, 20.f, 30.f}, 127.5f, 1.f};
    for (int turns = 0; turns < 4; ++turns) {
        const cv::Mat upright = turned(picture, turns);
        const std::vector<std::pair<const char*, te::SquareCanvas>> canvases = {
            {"padded", te::SquareCanvas::padded(picture.cols, picture.rows, turns)},
            {"bordered, zero", te::SquareCanvas::bordered(picture.cols, picture.rows, 0.35, te::CanvasFill::Zero, turns)},
            {"bordered, grey", te::SquareCanvas::bordered(picture.cols, picture.rows, 0.2, te::CanvasFill::Grey, turns)},
            {"bordered, replicate", te::SquareCanvas::bordered(picture.cols, picture.rows, 0.5, te::CanvasFill::Replicate, turns)},
        };
        for (const auto& [what, canvas] : canvases)
            for (const int size : {16, 41, 64}) {
                te::SquareCanvas plain = canvas;
                plain.turns = 0;
                std::vector<float> got(3 * size * size, -7.f), want(3 * size * size, -7.f);
                te::fillCanvasInput(picture, canvas, size, norm, got.data());
                te::fillCanvasInput(upright, plain, size, norm, want.data());
                EXPECT_EQ(got, want) << what << ", " << turns << " turns, size " << size;

                // The same input as the top-right tile of a twice wider one: nothing outside it is written.
                const std::size_t stride = 3 * std::size_t(2 * size);
                std::vector<float> tiled(stride * size, -7.f);
                te::fillCanvasInput(picture, canvas, size, norm, tiled.data() + 3 * size, stride);
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < 2 * size; ++x)
                        for (int c = 0; c < 3; ++c) {
                            const float v = tiled[y * stride + 3 * x + c];
                            const float expected = x < size ? -7.f : want[(y * size + (x - size)) * 3 + c];
                            ASSERT_EQ(v, expected) << what << ", " << turns << " turns, size " << size << " at " << x << "," << y;
                        }
            }
    }
}

}  // namespace
