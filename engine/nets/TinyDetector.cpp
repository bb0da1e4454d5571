/*
 * Builds a small YOLO-style network and decodes its grid of cells, five anchors each, into face
 * boxes. detect() is the whole path for one picture: it fills the input, lets detectPrepared() run
 * and decode, then rescales from the padded square to the picture. A caller with its own canvas
 * calls prepare() and detectPrepared() itself and gets boxes relative to the square. The graph's
 * input buffer is the state both paths share, so it must be filled before each run.
 */
#include "engine/nets/TinyDetector.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/nets/BoxOverlap.h"
#include "engine/graph/TfLayers.h"
#include "engine/graph/NetGraph.h"

namespace tamblet::engine {
namespace {

// Width and height of each anchor in grid cells, in the order of the output channels. With 13
// cells and a raw value of 0, the first anchor is 1.603 / 13 = 0.123 of the square wide.
const float kAnchors[5][2] = {{1.603231f, 2.094468f}, {6.041143f, 7.080126f}, {2.882459f, 3.518061f},
                              {4.266906f, 5.178857f}, {9.041765f, 10.66308f}};

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

}  // namespace

TinyDetector::~TinyDetector() = default;

TinyDetector::TinyDetector(const std::filesystem::path& modelDir, int inputSize)
    : TinyDetector(WeightSet::load(modelDir, kModelName), inputSize) {}

TinyDetector::TinyDetector(const WeightSet& w, int inputSize) : inputSize_(inputSize) {
    if (inputSize <= 0 || inputSize % 32 != 0) throw std::invalid_argument("tiny detector input size must be a multiple of 32");
    graph_ = std::make_unique<NetGraph>(inputSize, inputSize, 3);
    graph_->setName("tiny_face_detector_model");
    NetGraph& g = *graph_;
    const ConvOptions leakyValid{1, Padding::Valid, 0, Activation::Leaky, 0.1f};
    ConvOptions leakyPadded = leakyValid;
    leakyPadded.explicitPad = 1;
    NetNode x = tf::conv(g, w, g.input(), "conv0", leakyValid);
    for (int i = 1; i <= 5; ++i) {
        // Five halvings give the factor of 32 that detectPrepared() divides by. SAME padding
        // rounds odd sizes up, so with 3 x 3 filters the unpadded first layer does no harm: 416,
        // 414, 207, 104, 52, 26, 13.
        x = g.maxPool(x, 2, 2, tfSamePads2d(x.h, 2, 2));
        x = tf::separable(g, w, x, "conv" + std::to_string(i), leakyPadded);
    }
    // Stride 1 with SAME padding leaves the grid size unchanged.
    x = g.maxPool(x, 2, 1, tfSamePads2d(x.h, 2, 1));
    x = tf::conv(g, w, x, "conv8", {1, Padding::Valid});
    // 5 anchors times 5 values (x, y, w, h, score); the decoder's indexing assumes exactly this.
    if (x.c != 25) throw ModelError(ModelError::Corrupt, "tiny detector: expected 25 outputs per cell");
    g.output(x);
}

float* TinyDetector::input() { return graph_->inputData(); }

std::vector<TinyBox> TinyDetector::detect(const cv::Mat& bgr, float scoreThreshold) {
    prepare(bgr, SquareCanvas::padded(bgr.cols, bgr.rows));
    // Square-relative to picture-relative: the reference's correction by the rounded scaled size.
    const cv::Size reshaped = reshapedSize(bgr.cols, bgr.rows, inputSize_);
    // For an 800 x 400 picture reshaped to 416 x 208, cfY is 2, so y = 0.25 of the square becomes
    // 0.5 of the picture.
    const double cfX = static_cast<double>(inputSize_) / reshaped.width, cfY = static_cast<double>(inputSize_) / reshaped.height;
    auto found = detectPrepared(scoreThreshold);
    for (TinyBox& b : found) {
        b.x = static_cast<float>(b.x * cfX);
        b.w = static_cast<float>(b.w * cfX);
        b.y = static_cast<float>(b.y * cfY);
        b.h = static_cast<float>(b.h * cfY);
    }
    return found;
}

std::vector<TinyBox> TinyDetector::detectPrepared(float scoreThreshold) {
    graph_->run();
    const int cells = inputSize_ / 32;
    const float* out = graph_->result(0).data();  // [cells, cells, 25]
    std::vector<TinyBox> found;
    std::vector<cv::Rect2d> boxes;
    std::vector<float> scores;
    for (int row = 0; row < cells; ++row)
        for (int col = 0; col < cells; ++col)
            for (int a = 0; a < 5; ++a) {
                auto v = [&](int k) { return static_cast<double>(out[(static_cast<std::size_t>(row) * cells + col) * 25 + 5 * a + k]); };
                const double score = sigmoid(v(4));
                if (!(score > scoreThreshold)) continue;
                // The sigmoid keeps the centre inside its own cell.
                const double cx = (col + sigmoid(v(0))) / cells, cy = (row + sigmoid(v(1))) / cells;
                const double bw = std::exp(v(2)) * kAnchors[a][0] / cells, bh = std::exp(v(3)) * kAnchors[a][1] / cells;
                const TinyBox b{static_cast<float>(cx - bw / 2), static_cast<float>(cy - bh / 2), static_cast<float>(bw), static_cast<float>(bh),
                                static_cast<float>(score)};
                found.push_back(b);
                boxes.emplace_back(b.x, b.y, b.w, b.h);
                scores.push_back(b.score);
            }
    std::vector<TinyBox> kept;
    // The result limit equals the number of candidates, so only overlap removes boxes. Overlap is
    // measured in square coordinates, before detect() rescales.
    for (int k : nms(boxes, scores, 0.4, static_cast<int>(found.size()))) kept.push_back(found[static_cast<std::size_t>(k)]);
    return kept;
}

std::string TinyDetector::describe() const { return graph_->describe(); }

void TinyDetector::setThreadLimit(int limit) { graph_->setThreadLimit(limit); }

void TinyDetector::makePlan() { graph_->makePlan(); }

}  // namespace tamblet::engine
