#pragma once
// Age and gender of face regions: landmarks on each (upright) region, then the age/gender net
// on the landmarks' box grown by 10 % per side (face-api's framing) and on its mirror image,
// averaged. Two faces or more go to lanes when two threads are allowed (cv::getNumThreads()):
// their landmarks a face per lane (up to eight), then their views, each crop and each mirror
// image a lane of its own (up to sixteen); two lanes on busy cores, more where other processes
// leave cores free (ThreadBudget). These nets are too small to gain from a second thread
// inside a run, and a view per thread has no per-layer meeting to wait at. Results do not
// depend on the lane.
// Results in input order. The decisions the libraries report:
// - age: whole years, rounded, never below 0;
// - gender: unknown when P(male) lies strictly between 0.4 and 0.6 (genderOf(); the figures
//   behind the band are in its comment).
// Faces seen before (FaceMemoKey.h) take their landmarks and, when kept, their age/gender net
// output from the process's face memo; the rest go through the nets and are kept. The faces of
// a call are noted in the memo as a group (FaceRecognizer.h).
// Loads face_landmark_68_model and age_gender_model (ModelError on missing or corrupt files);
// estimate() throws FaceInputError. Not thread-safe: one instance per engine handle.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/EngineApi.h"
#include "engine/nets/AgeGenderNet.h"
#include "engine/face/FaceLandmarker.h"

namespace tamblet::engine {

enum class Gender { Male = 0, Female = 1, Unknown = -1 };

TAMBLET_ENGINE_API int ageYears(float age);
TAMBLET_ENGINE_API Gender genderOf(float maleProbability);

class TAMBLET_ENGINE_API FaceEstimator {
public:
    // The landmark and the age/gender model, shared with the other engines (WeightSet::shared).
    using Models = std::pair<std::shared_ptr<const WeightSet>, std::shared_ptr<const WeightSet>>;

    explicit FaceEstimator(const std::filesystem::path& modelDir);

    std::vector<AgeGender> estimate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions);

private:
    explicit FaceEstimator(Models landmarkAndAgeGender);
    // Copy k of the landmark net and of the age/gender net, one thread each, made when first
    // asked for: the first of each at construction, the others when threads first run them.
    FaceLandmarker& landmarkerAt(std::size_t k);
    AgeGenderNet& viewNetAt(std::size_t k);
    // Landmarks a face per lane, then every view (crop, mirror image) in a lane of its own, on
    // up to `threads` lanes (1: all in turn on this thread); results in input order.
    std::vector<AgeGender> estimateInLanes(const cv::Mat& bgr, const std::vector<FaceRegion>& regions, int threads);
    // The faces of one call, as a memo group: the recognizer describes them together.
    void noteGroup(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) const;
    // Every face's estimate from the memo, or nothing when one face has none kept.
    std::optional<std::vector<AgeGender>> remembered(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) const;

    Models models_;
    std::array<std::optional<FaceLandmarker>, 8> landmarkers_;  // a group's faces, one thread each
    std::array<std::optional<AgeGenderNet>, 16> viewNets_;      // a group's views, one thread each
    std::int32_t memoModel_;  // the memo's number for the age/gender model
};

}  // namespace tamblet::engine
