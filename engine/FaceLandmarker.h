#pragma once
// Landmarks for face regions: each region is turned upright (uprightView) and its rectangle
// goes through the landmark net as one batch. Points are in the view's pixels.
// Throws FaceInputError{InvalidRegion} for a region outside the picture and
// FaceInputError{NoFace} when the net's points are not finite or collapse to a point.
#include <vector>

#include "engine/FaceRegion.h"
#include "engine/LandmarkNet.h"

namespace tamblet::engine {

struct LocatedFace {
    UprightView view;
    Landmarks68 landmarks;  // in view.image pixels
};

class FaceLandmarker {
public:
    explicit FaceLandmarker(const WeightSet& weights) : net_(weights) {}

    std::vector<LocatedFace> locate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions);

private:
    LandmarkNet net_;
};

}  // namespace tamblet::engine
