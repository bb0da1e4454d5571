#pragma once
// Inputs of the two face detectors: the picture placed in a square canvas, resized to the
// net's input size with TF1's legacy bilinear mapping (src = dst * in/out, no half-pixel
// offset, neighbour clamped at the last pixel), normalised (InputNorm) and written NHWC in
// R, G, B order straight into the net's input. The arithmetic is float, as in the reference
// runtime.
//
// The canvas is a square of `side` pixels; the picture, first turned clockwise by
// turns x 90 degrees, sits at (left, top) inside it; canvas pixels outside the picture hold
// `fill` (zero like the reference, mid-grey, or the nearest picture pixel). With
// side = max(W, H), (0, 0) and no turn this is the reference's pad-to-square (content
// top-left, padding bottom/right). Turning is done while sampling: no copy of the picture.
#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/input/InputNorm.h"

namespace tamblet::engine {

enum class CanvasFill { Zero, Grey, Replicate };

struct SquareCanvas {
    int side = 0;
    int left = 0, top = 0;
    CanvasFill fill = CanvasFill::Zero;
    int turns = 0;  // 0..3 quarter turns clockwise; 1 = the picture turned 90 degrees clockwise

    // The reference's placement: side max(W, H), picture top-left, zero padding.
    static SquareCanvas padded(int width, int height, int turns = 0) {
        return {std::max(width, height), 0, 0, CanvasFill::Zero, turns};
    }
    // The picture centred with a margin of `margin` times its longer side on every side.
    TAMBLET_ENGINE_API static SquareCanvas bordered(int width, int height, double margin, CanvasFill fill, int turns = 0);
};

// Writes size x size pixels of 3 floats (R, G, B) at `out`, rows rowStride floats apart
// (0: 3 * size, a whole input; more: a tile of a larger input). bgr: CV_8UC3, non-empty.
TAMBLET_ENGINE_API void fillCanvasInput(const cv::Mat& bgr, const SquareCanvas& canvas, int size, const InputNorm& norm, float* out,
                                        std::size_t rowStride = 0);

// The picture turned clockwise by turns x 90 degrees (0..3) and stretched to size x size, each
// axis on its own, with the same legacy bilinear mapping; written as above (3 * size floats a
// row). For detectors trained on stretched pictures.
TAMBLET_ENGINE_API void fillStretchedInput(const cv::Mat& bgr, int turns, int size, const InputNorm& norm, float* out);

// The reference's "reshaped" size of a picture scaled so that its longer side is `size`:
// {round(W * size / max), round(H * size / max)}.
TAMBLET_ENGINE_API cv::Size reshapedSize(int width, int height, int size);

}  // namespace tamblet::engine
