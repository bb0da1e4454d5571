#pragma once
// Tiny face detector (YOLOv2-style, separable convolutions, leaky ReLU 0.1), input size a
// multiple of 32 (416 by default), 5 anchors per cell, one class.
//
// detect() pads the picture to a square (bottom/right, zeros), resizes it with the legacy
// bilinear mapping, runs the net and decodes the faces scoring > scoreThreshold, then greedy
// NMS (nms(): IoU > 0.4 suppresses), highest score first. Boxes are relative to the picture (x, y, w, h in
// 0..1 units of width and height), unclipped, as the reference reports them before scaling.
// The constructor throws ModelError for missing or unfitting model files, std::invalid_argument
// for an input size that is not a positive multiple of 32. Not thread-safe.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/graph/Weights.h"
#include "engine/input/CanvasInput.h"

namespace tamblet::engine {

class NetGraph;

struct TinyBox {
    float x, y, w, h;  // relative to the picture
    float score;
};

class TAMBLET_ENGINE_API TinyDetector {
public:
    static constexpr InputNorm kNorm{{117.001f, 114.697f, 97.404f}, 255.0f, 0.0f};

    static constexpr const char* kModelName = "tiny_face_detector_model";

    explicit TinyDetector(const std::filesystem::path& modelDir, int inputSize = 416);
    // From weights already loaded (several nets of one model read its file once).
    explicit TinyDetector(const WeightSet& weights, int inputSize = 416);
    ~TinyDetector();

    int inputSize() const { return inputSize_; }
    // The reference's detection on one picture: boxes relative to the picture.
    std::vector<TinyBox> detect(const cv::Mat& bgr, float scoreThreshold = 0.5f);

    // The net's input (size x size x 3 floats, NHWC), valid as long as the detector.
    float* input();
    // One picture placed on a canvas as the input.
    void prepare(const cv::Mat& bgr, const SquareCanvas& canvas) { fillCanvasInput(bgr, canvas, inputSize_, kNorm, input()); }
    // The faces of the prepared input, boxes relative to the input square.
    std::vector<TinyBox> detectPrepared(float scoreThreshold = 0.5f);

    // At most `limit` threads per run (0: cv::getNumThreads()); see NetGraph::setThreadLimit.
    void setThreadLimit(int limit);
    // Makes the net's plan for the threads a run here would get now (NetGraph::makePlan).
    void makePlan();

    // The network layer by layer with shapes (NetGraph::describe()), for debugging.
    std::string describe() const;

private:
    int inputSize_;
    std::unique_ptr<NetGraph> graph_;
};

}  // namespace tamblet::engine
