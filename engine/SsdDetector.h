#pragma once
// SSD-MobileNetV1 face detector (512 x 512 input, 5118 anchors read from the weights).
//
// detect() takes a batch of prepared inputs ([N, 3, 512, 512] floats, see prepare()) and
// returns, per input, the faces scoring > minScore after hard NMS (IoU > iou suppresses,
// at most maxResults), highest score first. Boxes are normalised to the input square and
// not clipped. Decoding: scale factors 10, 10, 5, 5; score = sigmoid(class logit 1).
//
// The constructor throws ModelError when the model files are missing or do not fit the net.
// One instance is not safe to use from two threads at once (it keeps its buffers).
#include <filesystem>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/DetectInput.h"
#include "engine/EngineApi.h"

namespace tamblet::engine {

class XnnGraph;

struct SsdBox {
    float ymin, xmin, ymax, xmax;  // normalised to the input square
    float score;
    float logit;  // the class logit behind the score (scores saturate near 1; logits do not)
};

class TAMBLET_ENGINE_API SsdDetector {
public:
    static constexpr int kInputSize = 512;
    static constexpr int kAnchorCount = 5118;
    static constexpr InputNorm kNorm{{0.0f, 0.0f, 0.0f}, 127.5f, 1.0f};  // x / 127.5 - 1

    explicit SsdDetector(const std::filesystem::path& modelDir);
    ~SsdDetector();

    // Input planes of one picture placed on a canvas (the reference uses SquareCanvas::padded).
    static void prepare(const cv::Mat& bgr, const SquareCanvas& canvas, float* planes) {
        fillInputPlanes(bgr, canvas, kInputSize, kNorm, planes);
    }
    // A [count, 3, 512, 512] blob to fill with prepare().
    static cv::Mat makeBatch(int count);
    static float* planesOf(cv::Mat& batch, int index) { return batch.ptr<float>(index); }

    std::vector<std::vector<SsdBox>> detect(const cv::Mat& batch, float minScore = 0.5f, float iou = 0.5f,
                                            int maxResults = 100);

    // The reference's picture-pixel box (x, y, w, h) of a box found on SquareCanvas::padded:
    // clipped to the square, scaled by 512 / reshaped size on each axis, then by the picture size.
    static cv::Rect2f referenceBox(const SsdBox& box, int width, int height);

private:
    std::unique_ptr<XnnGraph> graph_;
    std::vector<float> enc_, cls_;  // the heads of one input, in anchor order
    std::vector<float> anchors_;  // ymin, xmin, ymax, xmax per anchor
};

// The reference's NMS over decoded boxes: candidates with score > minScore by descending score
// (ties in index order), dropped when IoU > iou with a kept one; boxes of non-positive area
// overlap nothing.
TAMBLET_ENGINE_API std::vector<int> referenceNms(const std::vector<SsdBox>& boxes, float minScore, float iou, int maxResults);

}  // namespace tamblet::engine
