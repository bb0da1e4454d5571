#pragma once
// Landmarks for face regions: each region is turned upright (uprightView) and its rectangle
// goes through the landmark net. Points are in the view's pixels.
// Faces seen before in this process (same picture size, region, orientation, model and view
// pixels: FaceMemoKey.h) take their landmarks from the face memo instead, exactly as computed
// then; only the others go through the net, and their landmarks are kept in the memo.
// Throws FaceInputError{InvalidRegion} for a region outside the picture and
// FaceInputError{NoFace} when the net's points are not finite or collapse to a point.
#include <cstdint>
#include <vector>

#include "engine/face/FaceRegion.h"
#include "engine/nets/LandmarkNet.h"
#include "engine/memo/FaceMemo.h"

namespace tamblet::engine {

struct LocatedFace {
    UprightView view;
    Landmarks68 landmarks;  // in view.image pixels
};

class FaceLandmarker {
public:
    explicit FaceLandmarker(const WeightSet& weights);

    std::vector<LocatedFace> locate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions);
    // The same; *remembered gets each face's memo entry as it stands after the call (the
    // landmarks, and an age/gender result when one was kept for that face).
    std::vector<LocatedFace> locate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions,
                                    std::vector<memo::FaceResult>* remembered);

    // At most `limit` threads per net run (0: cv::getNumThreads()).
    void setThreadLimit(int limit) { net_.setThreadLimit(limit); }
    void makePlan() { net_.makePlan(); }  // LandmarkNet::makePlan

    // The memo's number for this landmark model (part of every key).
    std::int32_t memoModel() const { return memoModel_; }

private:
    LandmarkNet net_;
    std::int32_t memoModel_;
};

}  // namespace tamblet::engine
