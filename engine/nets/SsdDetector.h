#pragma once
// SSD-MobileNetV1 face detector (512 x 512 input, 5118 anchors read from the weights).
//
// The net reads its own input (input(): 512 x 512 x 3 floats, NHWC), filled by prepare() or
// by fillCanvasInput() with kNorm. detect() runs the net on it and returns the faces scoring
// > minScore after greedy NMS (nms(): IoU > iou suppresses, at most maxResults), highest score
// first. Boxes are normalised to the input square and not clipped. Decoding: scale factors
// 10, 10, 5, 5; score = sigmoid(class logit 1).
//
// The constructor throws ModelError when the model files are missing or do not fit the net.
// One instance is not safe to use from two threads at once (it keeps its buffers).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/input/CanvasInput.h"
#include "engine/EngineApi.h"

namespace tamblet::engine {

class NetGraph;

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

    // The net's input, valid as long as the detector.
    float* input();
    // One picture placed on a canvas as the input (the reference uses SquareCanvas::padded).
    void prepare(const cv::Mat& bgr, const SquareCanvas& canvas) { fillCanvasInput(bgr, canvas, kInputSize, kNorm, input()); }

    std::vector<SsdBox> detect(float minScore = 0.5f, float iou = 0.5f, int maxResults = 100);
    // Makes the net's plan for the threads a run here would get now (NetGraph::makePlan).
    void makePlan();

    // The network layer by layer with shapes (NetGraph::describe()), for debugging.
    std::string describe() const;

    // The reference's picture-pixel box (x, y, w, h) of a box found on SquareCanvas::padded:
    // clipped to the square, scaled by 512 / reshaped size on each axis, then by the picture size.
    static cv::Rect2f referenceBox(const SsdBox& box, int width, int height);

private:
    std::unique_ptr<NetGraph> graph_;
    std::vector<float> enc_, cls_;  // the heads of one input, in anchor order
    std::vector<float> anchors_;  // ymin, xmin, ymax, xmax per anchor
};

}  // namespace tamblet::engine
