#pragma once
// The 68-point landmark net (face-api face_landmark_68_model): four dense blocks of separable
// convolutions on a 112 x 112 RGB crop, a 7 x 7 average pool and a 256 -> 136 dense layer.
//
// detect() runs it on integer crops (inside the picture, non-empty; else std::invalid_argument):
// each crop is padded to a centred square, resized (legacy bilinear) to 112 and normalised
// exactly as the model was trained. Points come back relative to the crop's top-left corner,
// in picture pixels; the caller adds the origin it wants.
// Decoding: LandmarkDecode::Reference assumes symmetric padding as face-api does (the odd
// padding pixel actually goes after the content, so points can sit half a crop pixel off);
// LandmarkDecode::Exact uses the padding really applied.
// Construction builds the net from the weights and throws ModelError{Corrupt} when a tensor is
// missing or misshapen. Not thread-safe: one instance per engine.
#include <string>
#include <vector>

#include <memory>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"
#include "engine/nets/Landmarks.h"
#include "engine/graph/Weights.h"

namespace tamblet::engine {

class NetGraph;

enum class LandmarkDecode { Reference, Exact };

class TAMBLET_ENGINE_API LandmarkNet {
public:
    static constexpr const char* kModelName = "face_landmark_68_model";
    static constexpr int kInputSize = 112;

    explicit LandmarkNet(const WeightSet& weights);
    ~LandmarkNet();
    LandmarkNet(LandmarkNet&&) noexcept;
    LandmarkNet& operator=(LandmarkNet&&) noexcept;

    Landmarks68 detect(const cv::Mat& bgr, const cv::Rect& crop, LandmarkDecode decode);
    // One result per crop, in order.
    std::vector<Landmarks68> detect(const cv::Mat& bgr, const std::vector<cv::Rect>& crops, LandmarkDecode decode);

    // The net's 136 outputs (x0, y0, x1, y1, ... in units of the input side) for a crop of
    // that size -> points relative to the crop.
    static Landmarks68 decode(const float* out136, cv::Size crop, LandmarkDecode decode);

    // At most `limit` threads per run (0: cv::getNumThreads()); see NetGraph::setThreadLimit.
    void setThreadLimit(int limit);
    // Makes the net's plan for the threads a run here would get now (NetGraph::makePlan).
    void makePlan();

    // The network layer by layer with shapes (NetGraph::describe()), for debugging.
    std::string describe() const;

private:
    std::unique_ptr<NetGraph> graph_;
};

}  // namespace tamblet::engine
