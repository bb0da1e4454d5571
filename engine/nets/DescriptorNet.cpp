#include "engine/nets/DescriptorNet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "engine/graph/XnnGraph.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {
namespace {

// conv + bias, then the per-channel scale layer (folded into the convolution).
ConvWeights scaledConv(const WeightSet& w, const std::string& prefix) {
    ConvWeights c = convFromTf(w.get(prefix + "/conv/filters"), &w.get(prefix + "/conv/bias"));
    foldAffine(c, w.get(prefix + "/scale/weights").data, w.get(prefix + "/scale/biases").data);
    return c;
}

ConvOptions options(int stride, Padding padding, bool relu) {
    ConvOptions o;
    o.stride = stride;
    o.padding = padding;
    o.activation = relu ? Activation::Relu : Activation::None;
    return o;
}

// relu(x + conv2(relu(conv1(x)))), both 3x3 "same".
XnnNode residual(XnnGraph& g, const WeightSet& w, XnnNode x, const std::string& prefix) {
    XnnNode out = g.conv(x, scaledConv(w, prefix + "/conv1"), options(1, Padding::Same, true));
    out = g.conv(out, scaledConv(w, prefix + "/conv2"), options(1, Padding::Same, false));
    return g.relu(g.add({out, x}));
}

// Main branch: 3x3 s2 "valid" + relu, 3x3 "same". Shortcut: 2x2 s2 average pool, zero
// channels appended when the width doubles. A main branch one smaller than the shortcut
// (odd sizes) gets a zero row at the bottom and a zero column at the right.
XnnNode residualDown(XnnGraph& g, const WeightSet& w, XnnNode x, const std::string& prefix, int inSize, int inChannels) {
    const ConvWeights c1 = scaledConv(w, prefix + "/conv1");
    XnnNode out = g.conv(x, c1, options(2, Padding::Valid, true));
    out = g.conv(out, scaledConv(w, prefix + "/conv2"), options(1, Padding::Same, false));
    const int mainSize = (inSize - 3) / 2 + 1;
    const int poolSize = (inSize - 2) / 2 + 1;
    XnnNode pooled = g.avgPool(x, 2, 2);
    if (c1.outChannels() != inChannels) pooled = g.padChannels(pooled, c1.outChannels() - inChannels);
    if (mainSize != poolSize) out = g.padSpatial(out, poolSize - mainSize, poolSize - mainSize);
    return g.relu(g.add({pooled, out}));
}

}  // namespace

double descriptorDistance(const Descriptor& a, const Descriptor& b) {
    double s = 0;
    for (int i = 0; i < kDescriptorSize; ++i) {
        const double d = double(a[static_cast<std::size_t>(i)]) - b[static_cast<std::size_t>(i)];
        s += d * d;
    }
    return std::sqrt(s);
}

DescriptorNet::~DescriptorNet() = default;
DescriptorNet::DescriptorNet(DescriptorNet&&) noexcept = default;
DescriptorNet& DescriptorNet::operator=(DescriptorNet&&) noexcept = default;

DescriptorNet::DescriptorNet(const WeightSet& w) {
    graph_ = std::make_unique<XnnGraph>(kInputSize, kInputSize, 3);
    XnnGraph& g = *graph_;
    XnnNode x = g.conv(g.input(), scaledConv(w, "conv32_down"), options(2, Padding::Valid, true));  // 72
    x = g.maxPool(x, 3, 2);                                                                      // 35
    x = residual(g, w, x, "conv32_1");
    x = residual(g, w, x, "conv32_2");
    x = residual(g, w, x, "conv32_3");
    x = residualDown(g, w, x, "conv64_down", 35, 32);  // 17
    x = residual(g, w, x, "conv64_1");
    x = residual(g, w, x, "conv64_2");
    x = residual(g, w, x, "conv64_3");
    x = residualDown(g, w, x, "conv128_down", 17, 64);  // 8
    x = residual(g, w, x, "conv128_1");
    x = residual(g, w, x, "conv128_2");
    x = residualDown(g, w, x, "conv256_down", 8, 128);  // 4 (main branch 3, padded)
    x = residual(g, w, x, "conv256_1");
    x = residual(g, w, x, "conv256_2");
    x = residualDown(g, w, x, "conv256_down_out", 4, 256);  // 2 (main branch 1, padded)
    x = g.globalAvgPool(x);                                 // the padded zeros count
    const XnnNode out = g.dense(x, w.get("fc"));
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
    if (chip.rows != kInputSize || chip.cols != kInputSize) throw std::invalid_argument("descriptor chip must be 150 x 150");
    return compute(chip, cv::Rect(0, 0, kInputSize, kInputSize));
}

}  // namespace tamblet::engine
