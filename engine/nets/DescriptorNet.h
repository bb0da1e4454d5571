#pragma once
// The face descriptor (face-api face_recognition_model, a dlib-style ResNet): a 150 x 150 RGB
// face chip -> 128 floats. Descriptors are not normalised; two faces of one person lie about
// 0.3-0.5 apart (Euclidean), of different people 0.6 and more.
//
// compute(bgr, crop): the crop (inside the picture, non-empty; else std::invalid_argument) is
// padded to a centred square and resized (legacy bilinear) to 150, as face-api does.
// compute(chip): a ready 150 x 150 CV_8UC3 chip (for example from FaceAligner).
// Construction throws ModelError{Corrupt} on missing or misshapen tensors. Not thread-safe.
#include <array>
#include <string>
#include <vector>

#include <memory>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/graph/Weights.h"

namespace tamblet::engine {

class NetGraph;

inline constexpr int kDescriptorSize = 128;
using Descriptor = std::array<float, kDescriptorSize>;

TAMBLET_ENGINE_API double descriptorDistance(const Descriptor& a, const Descriptor& b);

class TAMBLET_ENGINE_API DescriptorNet {
public:
    static constexpr const char* kModelName = "face_recognition_model";
    static constexpr int kInputSize = 150;

    explicit DescriptorNet(const WeightSet& weights);
    ~DescriptorNet();
    DescriptorNet(DescriptorNet&&) noexcept;
    DescriptorNet& operator=(DescriptorNet&&) noexcept;

    Descriptor compute(const cv::Mat& bgr, const cv::Rect& crop);
    Descriptor compute(const cv::Mat& chip);

    // The network layer by layer with shapes (NetGraph::describe()), for debugging.
    std::string describe() const;

private:

    std::unique_ptr<NetGraph> graph_;
};

}  // namespace tamblet::engine
