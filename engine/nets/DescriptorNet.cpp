/*
 * Turns a face crop into a descriptor and measures how far two descriptors lie apart. The
 * constructor lays out the residual network once; compute() then fills the graph's input, runs it
 * and copies the output into an array the caller owns. Calls on one instance share that input
 * buffer, so they must not overlap.
 */
#include "engine/nets/DescriptorNet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/graph/TfLayers.h"
#include "engine/graph/NetGraph.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {

// Euclidean distance, summed in double: 0 for equal descriptors and the same in either order.
double descriptorDistance(const Descriptor& a, const Descriptor& b) {
    double s = 0;
    for (int i = 0; i < kDescriptorSize; ++i) {
        const double d = double(a[static_cast<std::size_t>(i)]) - b[static_cast<std::size_t>(i)];
        s += d * d;
    }
    return std::sqrt(s);
}

// Defaulted here because deleting the graph needs NetGraph's full definition, which the header
// does not include.
DescriptorNet::~DescriptorNet() = default;
DescriptorNet::DescriptorNet(DescriptorNet&&) noexcept = default;
DescriptorNet& DescriptorNet::operator=(DescriptorNet&&) noexcept = default;

DescriptorNet::DescriptorNet(const WeightSet& w) {
    graph_ = std::make_unique<NetGraph>(kInputSize, kInputSize, 3);
    graph_->setName("face_recognition_model");
    NetGraph& g = *graph_;
    // Runs in the process's precision: in bf16 a descriptor keeps cosine 0.99998 to fp32 and
    // the operating point in ScoreMap.cpp holds in both.
    ConvOptions down;
    down.stride = 2;
    down.padding = Padding::Valid;
    down.activation = Activation::Relu;
    NetNode x = g.conv(g.input(), tf::scaledConv(w, "conv32_down"), down);  // 72
    // Windows of 3 at stride 2 over 72 fit (72 - 3) / 2 = 34 steps after the first, hence 35.
    x = g.maxPool(x, 3, 2);                                                  // 35
    x = tf::residual(g, w, x, "conv32_1");
    x = tf::residual(g, w, x, "conv32_2");
    x = tf::residual(g, w, x, "conv32_3");
    x = tf::residualDown(g, w, x, "conv64_down");  // 17
    x = tf::residual(g, w, x, "conv64_1");
    x = tf::residual(g, w, x, "conv64_2");
    x = tf::residual(g, w, x, "conv64_3");
    x = tf::residualDown(g, w, x, "conv128_down");  // 8
    x = tf::residual(g, w, x, "conv128_1");
    x = tf::residual(g, w, x, "conv128_2");
    x = tf::residualDown(g, w, x, "conv256_down");  // 4 (main branch 3, padded)
    x = tf::residual(g, w, x, "conv256_1");
    x = tf::residual(g, w, x, "conv256_2");
    x = tf::residualDown(g, w, x, "conv256_down_out");  // 2 (main branch 1, padded)
    // The 2 x 2 map is averaged over all 4 cells, although the main branch filled only one before
    // padding. Leaving the padded cells out would change the descriptor's scale, and distances
    // would no longer compare with those of the reference model.
    x = g.globalAvgPool(x);                             // the padded zeros count
    const NetNode out = g.dense(x, w.get("fc"));
    // compute() copies kDescriptorSize values without looking at the output's length, so the
    // length is settled here.
    if (out.c != kDescriptorSize) throw ModelError(ModelError::Corrupt, "descriptor net: expected " + std::to_string(kDescriptorSize) + " outputs");
    g.output(out);
}

Descriptor DescriptorNet::compute(const cv::Mat& bgr, const cv::Rect& crop) {
    fillCropInput(bgr, crop, kInputSize, PadMode::Centred, kFaceNetNorm, graph_->inputData());
    graph_->run();
    Descriptor d;
    std::copy_n(graph_->result(0).begin(), kDescriptorSize, d.begin());
    return d;
}

Descriptor DescriptorNet::compute(const cv::Mat& chip) {
    // A chip of exactly this size is one square crop covering the whole picture, so it needs
    // neither padding nor scaling. An empty Mat fails this test too.
    if (chip.rows != kInputSize || chip.cols != kInputSize) throw std::invalid_argument("descriptor chip must be 150 x 150");
    return compute(chip, cv::Rect(0, 0, kInputSize, kInputSize));
}

std::string DescriptorNet::describe() const { return graph_->describe(); }

}  // namespace tamblet::engine
