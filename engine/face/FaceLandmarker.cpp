/*
 * Turns each region upright, reads landmarks back from the face memo where it has them and runs
 * the net one face at a time for the others. Faces, memo entries and regions share one index, so
 * results keep the order of the input. An unusable face ends the whole call by exception, without
 * partial results.
 */
#include "engine/face/FaceLandmarker.h"

#include "engine/face/FaceMemoKey.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {

FaceLandmarker::FaceLandmarker(const WeightSet& weights) : net_(weights), memoModel_(memoModelId(weights)) {}

std::vector<LocatedFace> FaceLandmarker::locate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) {
    return locate(bgr, regions, nullptr);
}

std::vector<LocatedFace> FaceLandmarker::locate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions,
                                                std::vector<memo::FaceResult>* remembered) {
    if (regions.empty()) {
        if (remembered) remembered->clear();
        return {};
    }
    std::vector<LocatedFace> faces;
    faces.reserve(regions.size());
    for (const auto& r : regions) faces.push_back({uprightView(bgr, r), {}});

    memo::FaceMemo& memo = memo::FaceMemo::shared();
    std::vector<memo::FaceResult> found(faces.size());
    std::vector<std::size_t> misses;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        if (auto hit = memo.find(memoKey(bgr, regions[i], memoModel_))) {
            found[i] = *hit;
            faces[i].landmarks = landmarksOf(*hit);
        } else {
            misses.push_back(i);
        }
    }

    for (const std::size_t i : misses) {
        LocatedFace& f = faces[i];
        // Exact decoding, points shifted by the crop actually cut.
        f.landmarks = net_.detect(f.view.image, f.view.face, LandmarkDecode::Exact).shifted(cv::Point2d(f.view.face.tl()));
        // Points that all lie on one vertical or horizontal line are refused too, since their
        // bounds then have a width or height of 0.
        const cv::Rect2d b = f.landmarks.bounds();
        if (!f.landmarks.allFinite() || !(b.width > 0 && b.height > 0))
            throw FaceInputError(FaceInputError::NoFace, "no usable landmarks in the face region");
    }
    // Stored only after every miss has passed the check above, so a call that throws there adds
    // nothing to the memo.
    for (const std::size_t i : misses) {
        found[i] = toMemo(faces[i].landmarks);
        memo.store(memoKey(bgr, regions[i], memoModel_), found[i]);
    }
    if (remembered) *remembered = std::move(found);
    return faces;
}

}  // namespace tamblet::engine
