/*
 * Estimates age and gender for face crops with a separable-convolution network. The constructor
 * builds the graph through DnnGraph, moves the finished net out and keeps the names of its two
 * outputs; the estimate calls pack crops into one batch blob, and forward runs it and decodes one
 * row per crop. The tensor names and channel counts must agree with the weight set. Each run sets
 * the input of the shared member net, so concurrent calls on one object must be kept apart.
 */
#include "engine/AgeGenderNet.h"

#include <cmath>

#include "engine/DnnGraph.h"
#include "engine/ImageOps.h"

namespace tamblet::engine {
namespace {

// The bias belongs to the pointwise half; the depthwise filter is loaded without one, and
// DnnGraph::separable leaves its output linear.
Node separable(DnnGraph& g, const WeightSet& w, Node in, const std::string& prefix, bool relu = false) {
    const ConvWeights dw = depthwiseFromTf(w.get(prefix + "/depthwise_filter"));
    const ConvWeights pw = convFromTf(w.get(prefix + "/pointwise_filter"), &w.get(prefix + "/bias"));
    ConvOptions opt;
    opt.activation = relu ? Activation::Relu : Activation::None;
    return g.separable(in, dw, pw, opt);
}

// [relu] -> sep0 -> relu -> sep1 -> max pool 3x3 s2 "same", plus a 1x1 s2 convolution of the
// raw input.
Node reductionBlock(DnnGraph& g, const WeightSet& w, Node x, const std::string& prefix, int inSize, bool reluInput) {
    Node out = reluInput ? g.relu(x) : x;
    out = separable(g, w, out, prefix + "/separable_conv0", true);
    out = separable(g, w, out, prefix + "/separable_conv1");
    // inSize must be the true side of x, because the pads follow from it: 56 gives 0 before and 1
    // after, hence (57 - 3) / 2 + 1 = 28, the side the strided expansion also produces. A wrong
    // size could make the sum below fail.
    out = g.maxPool(out, 3, 2, tfSamePads2d(inSize, 3, 2));
    ConvOptions s2;
    s2.stride = 2;
    const Node expansion =
        g.conv(x, convFromTf(w.get(prefix + "/expansion_conv/filters"), &w.get(prefix + "/expansion_conv/bias")), s2);
    return g.add({out, expansion});
}

// x + sep2(relu(sep1(relu(sep0(relu(x))))))
Node mainBlock(DnnGraph& g, const WeightSet& w, Node x, const std::string& prefix) {
    Node out = separable(g, w, g.relu(x), prefix + "/separable_conv0", true);
    out = separable(g, w, out, prefix + "/separable_conv1", true);
    out = separable(g, w, out, prefix + "/separable_conv2");
    return g.add({out, x});
}

}  // namespace

AgeGenderNet::AgeGenderNet(const WeightSet& w) {
    DnnGraph g;
    ConvOptions entry;
    entry.stride = 2;
    entry.activation = Activation::Relu;
    Node x = g.conv(g.input(), convFromTf(w.get("entry_flow/conv_in/filters"), &w.get("entry_flow/conv_in/bias")),
                    entry);                                                                // 56
    // No leading ReLU here, since the entry convolution already ends in one.
    x = reductionBlock(g, w, x, "entry_flow/reduction_block_0", 56, false);                // 28
    x = reductionBlock(g, w, x, "entry_flow/reduction_block_1", 28, true);                 // 14
    x = mainBlock(g, w, x, "middle_flow/main_block_0");
    x = mainBlock(g, w, x, "middle_flow/main_block_1");
    x = reductionBlock(g, w, x, "exit_flow/reduction_block", 14, true);                    // 7
    x = separable(g, w, x, "exit_flow/separable_conv", true);                              // 7 x 7 x 512
    // The 7 x 7 window fits just once on a 7 x 7 map, so the stride has no effect.
    x = g.avgPool(x, 7, 2);                                                                // 1 x 1 x 512
    const Node age = g.dense(x, w.get("fc/age/weights"), &w.get("fc/age/bias"));
    const Node gender = g.dense(x, w.get("fc/gender/weights"), &w.get("fc/gender/bias"));
    // forward() relies on this order: age first, gender logits second.
    outputs_ = {g.outputName(age), g.outputName(gender)};
    net_ = g.take();
    net_.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net_.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
}

std::vector<AgeGender> AgeGenderNet::forward(const cv::Mat& blob) {
    net_.setInput(blob);
    std::vector<cv::Mat> outs;
    net_.forward(outs, outputs_);
    const int n = blob.size[0];
    const cv::Mat age = outs[0].reshape(1, n), logits = outs[1].reshape(1, n);
    std::vector<AgeGender> result(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const float l0 = logits.at<float>(i, 0), l1 = logits.at<float>(i, 1);
        // Softmax of two logits as a logistic of their difference: no exp of a large value.
        const double d = double(l1) - l0;
        // The exponent is -|d| in both branches, so exp stays at or below 1. Logit 0 is the male
        // one: d = 2 gives 0.135 / 1.135 = 0.12, and d = -2 gives 1 / 1.135 = 0.88.
        const double pMale = d >= 0 ? std::exp(-d) / (1.0 + std::exp(-d)) : 1.0 / (1.0 + std::exp(d));
        result[static_cast<std::size_t>(i)] = {age.at<float>(i, 0), static_cast<float>(pMale)};
    }
    return result;
}

std::vector<AgeGender> AgeGenderNet::estimate(const cv::Mat& bgr, const std::vector<cv::Rect>& crops) {
    // With no crops there is no batch to build, so the network is not run.
    if (crops.empty()) return {};
    const cv::Mat blob = squareBatchBlob(bgr, crops, kInputSize, PadMode::Centred, Normalisation::faceNets());
    return forward(blob);
}

AgeGender AgeGenderNet::estimate(const cv::Mat& bgr, const cv::Rect& crop) {
    // A batch of one crop yields one result, so front() has an element to return.
    return estimate(bgr, std::vector<cv::Rect>{crop}).front();
}

}  // namespace tamblet::engine
