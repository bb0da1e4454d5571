// CanvasInput: a canvas that turns the picture while sampling gives, value for value, the
// input of the picture turned beforehand (cv::rotate) on the same canvas without a turn, for
// every turn, placement and fill, for whole inputs and for tiles of a larger one.
#include <gtest/gtest.h>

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
