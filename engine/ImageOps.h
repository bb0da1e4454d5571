#pragma once
// Picture preprocessing shared by all networks, written to reproduce the pre-trained models'
// own input pipeline (tfjs) to float rounding:
// - a face crop is an integer rectangle clipped to the picture (clipFloor), read without
//   touching any pixel outside it;
// - the crop is padded to a square with zero pixels, centred (face nets) or with all padding
//   after the content (detectors);
// - the square goes through TF's legacy bilinear resize (no half-pixel offset, neighbour
//   clamped at the last pixel);
// - the result is normalised as (x - mean) * scale per channel and laid out as an NCHW float
//   blob in R, G, B channel order (pictures arrive as B, G, R bytes).
// squareBlob() does all four steps in one pass over the crop; the other functions are the same
// steps one at a time (for tests and for callers that need an intermediate picture).
// All functions take CV_8UC3 B,G,R pictures; they throw cv::Exception on other types and
// std::invalid_argument on an empty crop or a non-positive output size.
#include <opencv2/core.hpp>
#include <vector>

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

// Normalisation of one network input, means in R, G, B order.
struct Normalisation {
    cv::Vec3f meanRgb{0.f, 0.f, 0.f};
    float scale = 1.f;  // applied after the mean: (x - mean) * scale

    // (x - (122.782, 117.001, 104.298)) / 255: landmarks, age/gender, descriptor.
    static Normalisation faceNets();
    // x / 127.5 - 1: the SSD detector.
    static Normalisation ssd();
};

// Crop (must lie inside bgr and be non-empty) -> pad to square -> legacy bilinear resize to
// size x size -> normalise -> blob [1, 3, size, size] (R, G, B planes).
cv::Mat squareBlob(const cv::Mat& bgr, const cv::Rect& crop, int size, PadMode mode, const Normalisation& norm);

// Writes the same into image n of an existing blob [N, 3, size, size] (for batches).
void squareBlobInto(const cv::Mat& bgr, const cv::Rect& crop, PadMode mode, const Normalisation& norm,
                    cv::Mat& blob, int n);

// One blob [N, 3, size, size] holding every crop of the list, in list order (a batch for the
// per-face nets); an empty list gives an empty matrix.
cv::Mat squareBatchBlob(const cv::Mat& bgr, const std::vector<cv::Rect>& crops, int size, PadMode mode,
                        const Normalisation& norm);

// An already prepared size x size picture (for example an aligned chip) -> normalised blob.
cv::Mat chipBlob(const cv::Mat& bgrChip, const Normalisation& norm);

// The separate steps. padToSquare copies the crop into a zeroed square (never reads outside
// the crop); resizeLegacyBilinear maps dst (i, j) to src (i * in/out, j * in/out) and returns
// CV_32FC3.
cv::Mat padToSquare(const cv::Mat& bgr, PadMode mode);
cv::Mat resizeLegacyBilinear(const cv::Mat& src, cv::Size size);

}  // namespace tamblet::engine
