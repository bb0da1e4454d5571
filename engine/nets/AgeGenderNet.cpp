/*
 * Builds the age and gender graph once from the weights, then runs it for one crop at a time. Each
 * estimate writes the crop into the graph's own input buffer, and runOnInput() runs the graph and
 * turns its two outputs into an age and a probability. That buffer is shared by all calls on one
 * instance, so filling, the optional mirroring and the run must follow each other without another
 * call in between.
 */
#include "engine/nets/AgeGenderNet.h"

#include <algorithm>
#include <cmath>

#include "engine/graph/TfLayers.h"
#include "engine/graph/NetGraph.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {

// Defaulted here and not in the header, where NetGraph is only declared: unique_ptr needs the
// complete type to delete it.
AgeGenderNet::~AgeGenderNet() = default;
AgeGenderNet::AgeGenderNet(AgeGenderNet&&) noexcept = default;
AgeGenderNet& AgeGenderNet::operator=(AgeGenderNet&&) noexcept = default;

AgeGenderNet::AgeGenderNet(const WeightSet& w) {
    graph_ = std::make_unique<NetGraph>(kInputSize, kInputSize, 3);
    graph_->setName("age_gender_model");
    NetGraph& g = *graph_;
    ConvOptions entry;
    entry.stride = 2;
    entry.activation = Activation::Relu;
    ConvOptions relu;
    relu.activation = Activation::Relu;
    NetNode x = tf::conv(g, w, g.input(), "entry_flow/conv_in", entry);      // 56
    x = tf::reductionBlock(g, w, x, "entry_flow/reduction_block_0", false);  // 28
    x = tf::reductionBlock(g, w, x, "entry_flow/reduction_block_1", true);   // 14
    x = tf::mainBlock(g, w, x, "middle_flow/main_block_0");
    x = tf::mainBlock(g, w, x, "middle_flow/main_block_1");
    x = tf::reductionBlock(g, w, x, "exit_flow/reduction_block", true);  // 7
    x = tf::separable(g, w, x, "exit_flow/separable_conv", relu);        // 7 x 7 x 512
    x = g.avgPool(x, 7, 2);                                              // 1 x 1 x 512
    const NetNode age = g.dense(x, w.get("fc/age/weights"), &w.get("fc/age/bias"));
    const NetNode gender = g.dense(x, w.get("fc/gender/weights"), &w.get("fc/gender/bias"));
    // runOnInput() reads one age and two gender values without checking, so weights of another
    // shape must fail here.
    if (age.c != 1 || gender.c != 2) throw ModelError(ModelError::Corrupt, "age/gender net: expected 1 age and 2 gender outputs");
    // The order of these two calls fixes the indices runOnInput() reads: age is result 0, gender
    // is result 1.
    g.output(age);
    g.output(gender);
}

AgeGender AgeGenderNet::runOnInput() {
    graph_->run();
    const float age = graph_->result(0)[0];
    const float l0 = graph_->result(1)[0], l1 = graph_->result(1)[1];
    // Softmax of two logits as a logistic of their difference: no exp of a large value.
    const double d = double(l1) - l0;
    // Logit 0 stands for male. Each branch passes exp a value of at most 0, so it cannot overflow.
    // With l0 = 2 and l1 = 0, d is -2 and the result 1 / (1 + 0.135) = 0.88; with the logits
    // exchanged, d is 2 and the result 0.135 / 1.135 = 0.12.
    const double pMale = d >= 0 ? std::exp(-d) / (1.0 + std::exp(-d)) : 1.0 / (1.0 + std::exp(d));
    return {age, static_cast<float>(pMale)};
}

AgeGender AgeGenderNet::estimate(const cv::Mat& bgr, const cv::Rect& crop) {
    fillCropInput(bgr, crop, kInputSize, PadMode::Centred, kFaceNetNorm, graph_->inputData());
    return runOnInput();
}

AgeGender AgeGenderNet::estimateView(const cv::Mat& bgr, const cv::Rect& crop, bool mirrored) {
    float* input = graph_->inputData();
    // The crop is written afresh for each view, because an earlier mirrored view leaves its rows
    // reversed in the buffer.
    fillCropInput(bgr, crop, kInputSize, PadMode::Centred, kFaceNetNorm, input);
    if (mirrored) {
        // Mirror the input in place: each row's pixels (three floats each) in reverse order.
        for (int y = 0; y < kInputSize; ++y) {
            float* row = input + static_cast<std::size_t>(y) * kInputSize * 3;
            // Swaps whole pixels from both ends inwards, 0 with 111 up to 55 with 56. The three
            // floats of a pixel keep their order, so the colour channels stay in place.
            for (int l = 0, r = kInputSize - 1; l < r; ++l, --r) std::swap_ranges(row + 3 * l, row + 3 * l + 3, row + 3 * r);
        }
    }
    return runOnInput();
}

AgeGender AgeGenderNet::meanOfViews(const AgeGender& direct, const AgeGender& mirrored) {
    // Averages the probabilities, not the logits: 0.9 and 0.6 give 0.75.
    return {(direct.age + mirrored.age) / 2, (direct.maleProbability + mirrored.maleProbability) / 2};
}

AgeGender AgeGenderNet::estimateWithMirror(const cv::Mat& bgr, const cv::Rect& crop) {
    const AgeGender direct = estimateView(bgr, crop, false);
    return meanOfViews(direct, estimateView(bgr, crop, true));
}

std::vector<AgeGender> AgeGenderNet::estimate(const cv::Mat& bgr, const std::vector<cv::Rect>& crops) {
    std::vector<AgeGender> result;
    result.reserve(crops.size());
    // One run of the net per crop, in order; an exception for one crop ends the call without
    // partial results.
    for (const cv::Rect& crop : crops) result.push_back(estimate(bgr, crop));
    return result;
}

void AgeGenderNet::setThreadLimit(int limit) { graph_->setThreadLimit(limit); }

std::string AgeGenderNet::describe() const { return graph_->describe(); }

}  // namespace tamblet::engine
