#pragma once
// Picture preprocessing of the per-face nets, written to reproduce the pre-trained models' own
// input pipeline (tfjs) to float rounding:
// - a face crop is an integer rectangle clipped to the picture (clipFloor), read without
//   touching any pixel outside it;
// - the crop is padded to a square with zero pixels, centred (face nets) or with all padding
//   after the content (detectors);
// - the square goes through TF's legacy bilinear resize (no half-pixel offset, neighbour
//   clamped at the last pixel);
// - the result is normalised (InputNorm) and written NHWC, R, G, B (pictures arrive as B, G, R
//   bytes), straight into a net's input.
// fillCropInput() does all four steps in one pass over the crop; padToSquare() and
// resizeLegacyBilinear() are the first steps one at a time, for the tests that check it.
// All functions take CV_8UC3 B,G,R pictures; they throw cv::Exception on other types and
// std::invalid_argument on an empty crop or a non-positive output size.
#include <opencv2/core.hpp>

#include "engine/input/InputNorm.h"

namespace tamblet::engine {

enum class PadMode {
    Centred,  // round(d/2) zero rows/columns after the content, the rest before
    After,    // all padding after the content (bottom rows or right columns)
};

// Zero padding of a w x h crop to a square: pixels added before the content on each axis.
cv::Point padOffset(cv::Size crop, PadMode mode);

// A float rectangle clipped to a picture of size pic, then floored:
// x' = max(x, 0), w' = min(x + w - x', W - x') (y, h alike), all four floored.
// The result may be empty (zero or negative width/height) when the box lies outside.
cv::Rect clipFloor(const cv::Rect2d& box, cv::Size pic);

// Crop (must lie inside bgr and be non-empty) -> pad to square -> legacy bilinear resize to
// size x size -> normalise -> size x size x 3 floats at `out` (NHWC, R, G, B).
void fillCropInput(const cv::Mat& bgr, const cv::Rect& crop, int size, PadMode mode, const InputNorm& norm, float* out);

// The separate steps. padToSquare copies the crop into a zeroed square (never reads outside
// the crop); resizeLegacyBilinear maps dst (i, j) to src (i * in/out, j * in/out) and returns
// CV_32FC3.
cv::Mat padToSquare(const cv::Mat& bgr, PadMode mode);
cv::Mat resizeLegacyBilinear(const cv::Mat& src, cv::Size size);

}  // namespace tamblet::engine
