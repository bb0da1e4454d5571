#include "engine/face/FaceEstimator.h"

#include <algorithm>
#include <cmath>

#include <opencv2/core/utility.hpp>

#include "engine/face/FaceAligner.h"
#include "engine/face/FaceMemoKey.h"
#include "engine/graph/Lanes.h"
#include "engine/graph/ThreadBudget.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {

int ageYears(float age) {
    if (!std::isfinite(age) || age <= 0.f) return 0;
    return static_cast<int>(std::lround(std::min(age, 150.f)));
}

// The band of "unknown" is chosen on the curve of stated-gender accuracy against coverage
// (tools/devfigures on the development sets, with mirror averaging). On diverse faces a fixed
// band 0.4..0.6 states 80 % of the genders with 83.5 % right; a band that is wider for faces
// estimated under 18 does worse at the same coverage (81.7 %): many of the net's mistakes on
// children are confident ones. No band reaches 90 % right while stating 80 %. On the 61
// labelled development photos every gender stays stated and right (every man there has
// P(male) >= 0.67, every woman <= 0.21).
Gender genderOf(float maleProbability) {
    if (!std::isfinite(maleProbability)) return Gender::Unknown;
    if (maleProbability >= 0.6f) return Gender::Male;
    if (maleProbability <= 0.4f) return Gender::Female;
    return Gender::Unknown;
}

namespace {

// Landmark model first: its errors are the ones reported when both are broken.
FaceEstimator::Models loadModels(const std::filesystem::path& modelDir) {
    auto landmarks = WeightSet::shared(modelDir, LandmarkNet::kModelName);
    return {std::move(landmarks), WeightSet::shared(modelDir, AgeGenderNet::kModelName)};
}

}  // namespace

FaceEstimator::FaceEstimator(const std::filesystem::path& modelDir) : FaceEstimator(loadModels(modelDir)) {}

FaceEstimator::FaceEstimator(Models weights) : models_(std::move(weights)), memoModel_(memoModelId(*models_.second)) {
    landmarkerAt(0);
    viewNetAt(0);
}

FaceLandmarker& FaceEstimator::landmarkerAt(std::size_t k) {
    if (!landmarkers_[k]) {
        landmarkers_[k].emplace(*models_.first);
        landmarkers_[k]->setThreadLimit(1);
    }
    return *landmarkers_[k];
}

AgeGenderNet& FaceEstimator::viewNetAt(std::size_t k) {
    if (!viewNets_[k]) {
        viewNets_[k].emplace(*models_.second);
        viewNets_[k]->setThreadLimit(1);
    }
    return *viewNets_[k];
}

std::vector<AgeGender> FaceEstimator::estimate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) {
    // Lanes whenever two threads are allowed, busy cores or not: a lane meets the others only
    // at the end, so another process's work on its core slows it alone. Two, or more where other
    // processes leave the cores free.
    const int limit = cv::getNumThreads();
    noteGroup(bgr, regions);
    if (regions.size() >= 2 && limit >= 2) {
        // A group the memo answers in full (the gender call after the age call) needs no lanes:
        // on busy cores the second lane's thread can wait a time slice for its core.
        if (auto known = remembered(bgr, regions)) return *known;
        try {
            return estimateInLanes(bgr, regions, std::max(2, ThreadBudget::shared().threads(limit)));
        } catch (const FaceInputError&) {
            // Reported as one lane over all the faces reports it: the first bad face in order.
        }
    }
    return estimateInLanes(bgr, regions, 1);
}

std::vector<AgeGender> FaceEstimator::estimateInLanes(const cv::Mat& bgr, const std::vector<FaceRegion>& regions, int threads) {
    // The landmarks first, faces dealt to the lanes in turn (neighbours in a group photo are
    // alike in size); then each face's two views, the crop and its mirror image, a view per
    // lane on a net of its own, so that a view waits for no other.
    // On one thread (threads 1) the same steps run in turn on this thread, each face in order.
    const std::size_t n = regions.size();
    const std::size_t lanes = std::min({landmarkers_.size(), n, static_cast<std::size_t>(threads)});
    for (std::size_t k = 1; k < lanes; ++k) landmarkerAt(k);  // made here: on one thread they are never used
    std::vector<LocatedFace> faces(n);
    std::vector<memo::FaceResult> kept(n);
    runLanes(static_cast<int>(lanes), [&](int k) {
        const auto lane = static_cast<std::size_t>(k);
        for (std::size_t i = lane; i < n; i += lanes) {
            std::vector<memo::FaceResult> found;
            faces[i] = landmarkers_[lane]->locate(bgr, {regions[i]}, &found).front();
            kept[i] = found.front();
        }
    });
    std::vector<AgeGender> out(n);
    std::vector<cv::Rect> crops(n);
    std::vector<std::size_t> todo;  // faces whose two views go through the net
    for (std::size_t i = 0; i < n; ++i) {
        if (kept[i].hasAgeGender && kept[i].ageGenderModel == memoModel_) {
            out[i] = {kept[i].age, kept[i].maleProbability};
            continue;
        }
        crops[i] = referenceAgeGenderCrop(faces[i].landmarks, faces[i].view.image.size());
        if (crops[i].width <= 0 || crops[i].height <= 0)
            throw FaceInputError(FaceInputError::NoFace, "landmarks give an empty age/gender crop");
        todo.push_back(i);
    }
    const std::size_t views = 2 * todo.size();
    const std::size_t viewLanes = std::min({viewNets_.size(), views, static_cast<std::size_t>(threads)});
    for (std::size_t k = 1; k < viewLanes; ++k) viewNetAt(k);
    std::vector<AgeGender> seen(views);  // view 2j: face todo[j] as it is, 2j + 1: mirrored
    runLanes(static_cast<int>(viewLanes), [&](int k) {
        const auto lane = static_cast<std::size_t>(k);
        for (std::size_t v = lane; v < views; v += viewLanes) {
            const std::size_t i = todo[v / 2];
            seen[v] = viewNets_[lane]->estimateView(faces[i].view.image, crops[i], v % 2 == 1);
        }
    });
    memo::FaceMemo& memo = memo::FaceMemo::shared();
    for (std::size_t j = 0; j < todo.size(); ++j) {
        const std::size_t i = todo[j];
        out[i] = AgeGenderNet::meanOfViews(seen[2 * j], seen[2 * j + 1]);
        if (!ageGenderCropKeyed(regions[i], bgr.size(), crops[i])) continue;
        memo::FaceResult m = kept[i];
        m.hasAgeGender = true;
        m.ageGenderModel = memoModel_;
        m.age = out[i].age;
        m.maleProbability = out[i].maleProbability;
        memo.store(memoKey(bgr, regions[i], landmarkers_[0]->memoModel()), m);
    }
    return out;
}

void FaceEstimator::noteGroup(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) const {
    if (regions.size() < 2 || bgr.type() != CV_8UC3 || bgr.dims != 2) return;
    std::vector<memo::KeyHeader> group;
    for (const FaceRegion& r : regions) {
        if ((r.rect & cv::Rect(0, 0, bgr.cols, bgr.rows)).empty()) return;  // the call reports it
        group.push_back(memoKey(bgr, r, landmarkers_[0]->memoModel()).header);
    }
    memo::FaceMemo::shared().noteGroup(std::move(group));
}

std::optional<std::vector<AgeGender>> FaceEstimator::remembered(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) const {
    if (bgr.type() != CV_8UC3 || bgr.dims != 2) return std::nullopt;  // the full path reports it
    memo::FaceMemo& memo = memo::FaceMemo::shared();
    std::vector<AgeGender> out;
    for (const FaceRegion& r : regions) {
        if ((r.rect & cv::Rect(0, 0, bgr.cols, bgr.rows)).empty()) return std::nullopt;
        const auto hit = memo.find(memoKey(bgr, r, landmarkers_[0]->memoModel()));
        if (!hit || !hit->hasAgeGender || hit->ageGenderModel != memoModel_) return std::nullopt;
        out.push_back({hit->age, hit->maleProbability});
    }
    return out;
}

}  // namespace tamblet::engine
