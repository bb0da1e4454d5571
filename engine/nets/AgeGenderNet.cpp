#include "engine/nets/AgeGenderNet.h"

#include <cmath>

#include "engine/graph/XnnGraph.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {
namespace {

XnnNode separable(XnnGraph& g, const WeightSet& w, XnnNode in, const std::string& prefix, bool relu = false) {
    const ConvWeights dw = depthwiseFromTf(w.get(prefix + "/depthwise_filter"));
    const ConvWeights pw = convFromTf(w.get(prefix + "/pointwise_filter"), &w.get(prefix + "/bias"));
    ConvOptions opt;
    opt.activation = relu ? Activation::Relu : Activation::None;
    return g.separable(in, dw, pw, opt);
}

// [relu] -> sep0 -> relu -> sep1 -> max pool 3x3 s2 "same", plus a 1x1 s2 convolution of the
// raw input.
XnnNode reductionBlock(XnnGraph& g, const WeightSet& w, XnnNode x, const std::string& prefix, int inSize, bool reluInput) {
    XnnNode out = reluInput ? g.relu(x) : x;
    out = separable(g, w, out, prefix + "/separable_conv0", true);
    out = separable(g, w, out, prefix + "/separable_conv1");
    out = g.maxPool(out, 3, 2, tfSamePads2d(inSize, 3, 2));
    ConvOptions s2;
    s2.stride = 2;
    const XnnNode expansion =
        g.conv(x, convFromTf(w.get(prefix + "/expansion_conv/filters"), &w.get(prefix + "/expansion_conv/bias")), s2);
    return g.add({out, expansion});
}

// x + sep2(relu(sep1(relu(sep0(relu(x))))))
XnnNode mainBlock(XnnGraph& g, const WeightSet& w, XnnNode x, const std::string& prefix) {
    XnnNode out = separable(g, w, g.relu(x), prefix + "/separable_conv0", true);
    out = separable(g, w, out, prefix + "/separable_conv1", true);
    out = separable(g, w, out, prefix + "/separable_conv2");
    return g.add({out, x});
}

}  // namespace

AgeGenderNet::~AgeGenderNet() = default;
AgeGenderNet::AgeGenderNet(AgeGenderNet&&) noexcept = default;
AgeGenderNet& AgeGenderNet::operator=(AgeGenderNet&&) noexcept = default;

AgeGenderNet::AgeGenderNet(const WeightSet& w) {
    graph_ = std::make_unique<XnnGraph>(kInputSize, kInputSize, 3);
    XnnGraph& g = *graph_;
    ConvOptions entry;
    entry.stride = 2;
    entry.activation = Activation::Relu;
    XnnNode x = g.conv(g.input(), convFromTf(w.get("entry_flow/conv_in/filters"), &w.get("entry_flow/conv_in/bias")),
                    entry);                                                                // 56
    x = reductionBlock(g, w, x, "entry_flow/reduction_block_0", 56, false);                // 28
    x = reductionBlock(g, w, x, "entry_flow/reduction_block_1", 28, true);                 // 14
    x = mainBlock(g, w, x, "middle_flow/main_block_0");
    x = mainBlock(g, w, x, "middle_flow/main_block_1");
    x = reductionBlock(g, w, x, "exit_flow/reduction_block", 14, true);                    // 7
    x = separable(g, w, x, "exit_flow/separable_conv", true);                              // 7 x 7 x 512
    x = g.avgPool(x, 7, 2);                                                                // 1 x 1 x 512
    const XnnNode age = g.dense(x, w.get("fc/age/weights"), &w.get("fc/age/bias"));
    const XnnNode gender = g.dense(x, w.get("fc/gender/weights"), &w.get("fc/gender/bias"));
    if (age.c != 1 || gender.c != 2) throw ModelError(ModelError::Corrupt, "age/gender net: expected 1 age and 2 gender outputs");
    g.output(age);
    g.output(gender);
}

AgeGender AgeGenderNet::estimate(const cv::Mat& bgr, const cv::Rect& crop) {
    fillCropInput(bgr, crop, kInputSize, PadMode::Centred, kFaceNetNorm, graph_->inputData());
    graph_->run();
    const float age = graph_->result(0)[0];
    const float l0 = graph_->result(1)[0], l1 = graph_->result(1)[1];
    // Softmax of two logits as a logistic of their difference: no exp of a large value.
    const double d = double(l1) - l0;
    const double pMale = d >= 0 ? std::exp(-d) / (1.0 + std::exp(-d)) : 1.0 / (1.0 + std::exp(d));
    return {age, static_cast<float>(pMale)};
}

std::vector<AgeGender> AgeGenderNet::estimate(const cv::Mat& bgr, const std::vector<cv::Rect>& crops) {
    std::vector<AgeGender> result;
    result.reserve(crops.size());
    for (const cv::Rect& crop : crops) result.push_back(estimate(bgr, crop));
    return result;
}

}  // namespace tamblet::engine
