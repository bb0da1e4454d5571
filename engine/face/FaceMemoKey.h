#pragma once
// How the engine keys its per-face results in the process's face memo (engine/memo/FaceMemo.h).
//
// A face's landmarks depend on the picture's size, the clipped region, the orientation, the
// landmark model and the pixels of the region; where the region sits inside its upright view
// follows from the first two. The key's pixels are keyArea(): for a turned face its whole view
// (viewArea()), which also holds its age/gender crop and descriptor chip; for an upright face,
// whose view is the whole picture, the region grown by half its longer side on every side
// (clipped), and an age/gender result or descriptor is kept only when what it reads lies in
// that area (ageGenderCropKeyed(), chipKeyed()); otherwise it is recomputed each time. (On the
// development sets every upright face's age/gender crop and all but one chip do.)
// memoKey() does not copy: the key views bgr's pixels and is valid while bgr is.
#include <cstdint>

#include "engine/nets/AgeGenderNet.h"
#include "engine/face/FaceRegion.h"
#include "engine/nets/Landmarks.h"
#include "engine/graph/Weights.h"
#include "engine/memo/FaceMemo.h"

namespace tamblet::engine {

// The memo's number for this model's contents (every tensor's name, shape and values).
std::int32_t memoModelId(const WeightSet& weights);

// The picture area a face's key holds (region clipped to the picture first).
cv::Rect keyArea(const FaceRegion& region, cv::Size picture);

// region: as checked by makeRegion()/uprightView() (inside the picture, non-empty).
memo::KeyView memoKey(const cv::Mat& bgr, const FaceRegion& region, std::int32_t landmarkModel);

// crop: the age/gender crop in the upright view's pixels.
bool ageGenderCropKeyed(const FaceRegion& region, cv::Size picture, const cv::Rect& crop);
// The same for a descriptor chip: toChip maps the upright view into a size x size chip; the
// picture pixels it reads (its corners mapped back, one pixel more for the interpolation)
// must lie in the key's area.
bool chipKeyed(const FaceRegion& region, cv::Size picture, const cv::Matx23d& toChip, int size);

memo::FaceResult toMemo(const Landmarks68& landmarks);
Landmarks68 landmarksOf(const memo::FaceResult& result);

}  // namespace tamblet::engine
