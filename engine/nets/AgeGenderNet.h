#pragma once
// The age and gender net (face-api age_gender_model, a small Xception): a 112 x 112 RGB crop
// -> age in years (raw regression, not clamped) and the probability that the face is male
// (softmax of two logits; female = 1 - male).
//
// estimate() runs it on integer crops (inside the picture, non-empty; else
// std::invalid_argument), padded to a centred square and resized (legacy bilinear) to 112,
// written straight into the net's input. Construction throws ModelError{Corrupt} on missing or misshapen
// tensors. Not thread-safe: one instance per engine.
#include <string>
#include <vector>

#include <memory>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/graph/Weights.h"

namespace tamblet::engine {

class NetGraph;

struct AgeGender {
    float age = 0.f;          // years
    float maleProbability = 0.5f;
};

class TAMBLET_ENGINE_API AgeGenderNet {
public:
    static constexpr const char* kModelName = "age_gender_model";
    static constexpr int kInputSize = 112;

    explicit AgeGenderNet(const WeightSet& weights);
    ~AgeGenderNet();
    AgeGenderNet(AgeGenderNet&&) noexcept;
    AgeGenderNet& operator=(AgeGenderNet&&) noexcept;

    std::vector<AgeGender> estimate(const cv::Mat& bgr, const std::vector<cv::Rect>& crops);
    AgeGender estimate(const cv::Mat& bgr, const cv::Rect& crop);
    // The mean of the net's outputs on the crop and on its mirror image: a face and its mirror
    // are the same person, and the mean states fewer genders wrongly than either alone.
    AgeGender estimateWithMirror(const cv::Mat& bgr, const cv::Rect& crop);
    // Its two views one at a time (the crop as it is, or mirrored), and their mean: on two
    // copies of the net, meanOfViews() of the two is exactly estimateWithMirror().
    AgeGender estimateView(const cv::Mat& bgr, const cv::Rect& crop, bool mirrored);
    static AgeGender meanOfViews(const AgeGender& direct, const AgeGender& mirrored);

    // At most `limit` threads per run (0: cv::getNumThreads()); see NetGraph::setThreadLimit.
    void setThreadLimit(int limit);

    // The network layer by layer with shapes (NetGraph::describe()), for debugging.
    std::string describe() const;

private:
    AgeGender runOnInput();  // the net on what its input holds now

    std::unique_ptr<NetGraph> graph_;
};

}  // namespace tamblet::engine
