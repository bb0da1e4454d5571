#pragma once
// Object detector (CenterNet on MobileNetV3, trained on COCO's 80 classes; the tfjs graph model
// "centernet"): the picture stretched to a square input (legacy bilinear, RGB 0..255; the model
// was made for 512, any multiple of 32 runs), a heat map of one cell per 4 x 4 input pixels per
// class and a box (distances to its four sides) per cell.
//
// detect() returns the peaks of the heat map (a cell at least as strong as its 3 x 3
// neighbours) scoring >= minScore, at most the 100 strongest, strongest first, as boxes in
// picture pixels (unclipped). Labels are COCO's class numbers (kPerson, ...), named by
// labelName(). The constructor throws ModelError for missing or unfitting model files.
// Not thread-safe.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"

namespace tamblet::engine {

class NetGraph;
class TfGraphModel;

struct ObjectBox {
    cv::Rect2f box;  // picture pixels
    int label = 0;   // COCO class 0..79
    float score = 0;
};

class TAMBLET_ENGINE_API ObjectDetector {
public:
    static constexpr const char* kModelName = "centernet";
    static constexpr int kModelInputSize = 512;  // the size it was made for
    static constexpr int kClasses = 80;
    static constexpr int kPerson = 0;

    // std::invalid_argument when inputSize is not a positive multiple of 32.
    explicit ObjectDetector(const std::filesystem::path& modelDir, int inputSize = kModelInputSize);
    // From the model already read (nets of several input sizes read its files once).
    ObjectDetector(const TfGraphModel& model, int inputSize);
    ~ObjectDetector();
    ObjectDetector(const ObjectDetector&) = delete;
    ObjectDetector& operator=(const ObjectDetector&) = delete;

    // The objects of the picture turned clockwise by turns x 90 degrees (0..3), boxes in the
    // turned picture's pixels. bgr: CV_8UC3, non-empty (else std::invalid_argument).
    std::vector<ObjectBox> detect(const cv::Mat& bgr, float minScore, int turns = 0);
    // Makes the net's plan for the threads a run here would get now (NetGraph::makePlan).
    void makePlan();

    // COCO's name of a class ("person", "cat", ...); "" outside 0..79.
    static const char* labelName(int label);
    // Birds and mammals other than people, and toy bears: what a face detector mistakes for faces.
    static bool isAnimal(int label);

    std::string describe() const;

private:
    int inputSize_;
    std::unique_ptr<NetGraph> graph_;
    float sizeScale_ = 0;    // the model's factor from the box head's output to input pixels
    float cellStride_ = 0;   // input pixels per heat-map cell
};

}  // namespace tamblet::engine
