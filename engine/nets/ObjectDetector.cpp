/*
 * Runs a CenterNet graph on a stretched copy of the picture and turns its heat map into scored,
 * labelled boxes. The constructor builds the graph and reads two scale constants from the same
 * model, so decoding follows the loaded weights. Each detect() call overwrites the graph's input,
 * runs it, then reads both results, which is why calls on one instance must not overlap. No
 * overlap suppression follows: the peak test alone thins out neighbouring hits.
 */
#include "engine/nets/ObjectDetector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/graph/TfGraphModel.h"
#include "engine/graph/NetGraph.h"
#include "engine/input/CanvasInput.h"

namespace tamblet::engine {
namespace {

constexpr const char* kHeat = "tower_0/keypoints";
constexpr const char* kSizes = "tower_0/CenternetHead/centernet_wh_output/BiasAdd";
// The model's own post-processing multiplies the box head by this, and cell indices by the
// other, before it subtracts and adds them.
constexpr const char* kSizeScale = "tower_0/mul/y";
constexpr const char* kCellStride = "tower_0/mul_3/y";

// Indexed by class number, so the order is fixed by the model's output channels; isAnimal() relies
// on it too.
constexpr const char* kLabels[ObjectDetector::kClasses] = {
    "person", "bicycle", "car", "motorcycle", "airplane", "bus", "train", "truck", "boat", "traffic light", "fire hydrant",
    "stop sign", "parking meter", "bench", "bird", "cat", "dog", "horse", "sheep", "cow", "elephant", "bear", "zebra",
    "giraffe", "backpack", "umbrella", "handbag", "tie", "suitcase", "frisbee", "skis", "snowboard", "sports ball", "kite",
    "baseball bat", "baseball glove", "skateboard", "surfboard", "tennis racket", "bottle", "wine glass", "cup", "fork",
    "knife", "spoon", "bowl", "banana", "apple", "sandwich", "orange", "broccoli", "carrot", "hot dog", "pizza", "donut",
    "cake", "chair", "couch", "potted plant", "bed", "dining table", "toilet", "tv", "laptop", "mouse", "remote",
    "keyboard", "cell phone", "microwave", "oven", "toaster", "sink", "refrigerator", "book", "clock", "vase", "scissors",
    "teddy bear", "hair drier", "toothbrush"};

// RGB 0..255 as they are.
constexpr InputNorm kRaw{{0.0f, 0.0f, 0.0f}, 1.0f, 0.0f};

}  // namespace

ObjectDetector::ObjectDetector(const std::filesystem::path& modelDir, int inputSize)
    : ObjectDetector(TfGraphModel::load(modelDir, kModelName), inputSize) {}

ObjectDetector::ObjectDetector(const TfGraphModel& model, int inputSize) : inputSize_(inputSize) {
    if (inputSize <= 0 || inputSize % 32 != 0) throw std::invalid_argument("ObjectDetector: input size not a multiple of 32");
    // The order of the names here fixes the result numbers in detect(): 0 is the heat map, 1 the
    // box head.
    graph_ = model.build(inputSize, inputSize, 3, {kHeat, kSizes});
    graph_->setName(kModelName);
    sizeScale_ = model.scalar(kSizeScale);
    cellStride_ = model.scalar(kCellStride);
}

// Defined here because unique_ptr needs the complete NetGraph to delete it, and the header only
// declares that class.
ObjectDetector::~ObjectDetector() = default;

const char* ObjectDetector::labelName(int label) { return label >= 0 && label < kClasses ? kLabels[label] : ""; }

// 14 to 23 run from bird to giraffe in kLabels; 77 is teddy bear.
bool ObjectDetector::isAnimal(int label) { return (label >= 14 && label <= 23) || label == 77; }

std::vector<ObjectBox> ObjectDetector::detect(const cv::Mat& bgr, float minScore, int turns) {
    if (bgr.empty() || bgr.type() != CV_8UC3) throw std::invalid_argument("ObjectDetector: not a BGR picture");
    if (turns < 0 || turns > 3) throw std::invalid_argument("ObjectDetector: turns out of range");
    fillStretchedInput(bgr, turns, inputSize_, kRaw, graph_->inputData());
    graph_->run();
    const std::vector<float>& heat = graph_->result(0);
    const std::vector<float>& sizes = graph_->result(1);
    // For a 512 input with 4-pixel cells, 128 x 128 x 80 values divided by 80 give 16384, whose
    // root is 128.
    const int cells = static_cast<int>(std::lround(std::sqrt(static_cast<double>(heat.size() / kClasses))));  // square input
    const auto at = [&](int y, int x, int c) { return heat[(static_cast<std::size_t>(y) * cells + x) * kClasses + c]; };

    std::vector<ObjectBox> found;
    // A quarter turn swaps the sides. A 640 x 480 picture with turns 1 is 480 wide, so sx = 480 /
    // 512 = 0.9375 and sy = 640 / 512 = 1.25.
    const bool sideways = turns % 2 == 1;
    const float sx = static_cast<float>(sideways ? bgr.rows : bgr.cols) / inputSize_;
    const float sy = static_cast<float>(sideways ? bgr.cols : bgr.rows) / inputSize_;
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            for (int c = 0; c < kClasses; ++c) {
                const float v = at(y, x, c);
                // Written as a negation so that a NaN score is dropped as well.
                if (!(v >= minScore)) continue;
                bool peak = true;
                for (int dy = -1; dy <= 1 && peak; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int ny = y + dy, nx = x + dx;
                        if (ny < 0 || nx < 0 || ny >= cells || nx >= cells) continue;
                        // Only the same class competes, so one cell can yield boxes of several
                        // classes. Equal neighbours do not beat each other, so a plateau gives one
                        // box per cell.
                        if (at(ny, nx, c) > v) {
                            peak = false;
                            break;
                        }
                    }
                if (!peak) continue;
                // The four distances belong to the cell and are shared by all its classes.
                const float* d = &sizes[(static_cast<std::size_t>(y) * cells + x) * 4];
                const float cx = x * cellStride_, cy = y * cellStride_;
                // With a stride of 4, column 10 has cx = 40; scaled distances of 12 and 20 give x1
                // = 28 and x2 = 60 in input pixels.
                const float x1 = cx - d[0] * sizeScale_, y1 = cy - d[1] * sizeScale_;
                const float x2 = cx + d[2] * sizeScale_, y2 = cy + d[3] * sizeScale_;
                found.push_back({cv::Rect2f(x1 * sx, y1 * sy, (x2 - x1) * sx, (y2 - y1) * sy), c, v});
            }
    // Stable, so equal scores keep scan order (row, column, class). Sorting must come before the
    // cut to 100, which would otherwise drop strong boxes.
    std::stable_sort(found.begin(), found.end(), [](const ObjectBox& a, const ObjectBox& b) { return a.score > b.score; });
    if (found.size() > 100) found.resize(100);
    return found;
}

std::string ObjectDetector::describe() const { return graph_->describe(); }

void ObjectDetector::makePlan() { graph_->makePlan(); }

}  // namespace tamblet::engine
