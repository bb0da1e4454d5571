#include "engine/face/FaceEstimator.h"

#include <algorithm>
#include <cmath>

#include "engine/face/FaceAligner.h"
#include "engine/face/FaceMemoKey.h"
#include "engine/input/CropInput.h"

namespace tamblet::engine {

int ageYears(float age) {
    if (!std::isfinite(age) || age <= 0.f) return 0;
    return static_cast<int>(std::lround(std::min(age, 150.f)));
}

// The band: on the 61 labelled development photos (tools/calibrate) the net gives every man
// P(male) >= 0.67 and every woman P(male) <= 0.21, no error at 0.5; a probability within 0.1
// of a coin toss says little, so 0.4..0.6 is reported as unknown. It costs nothing on those
// photos (a band of 0.3..0.7 would already drop a correctly judged man at 0.674).
Gender genderOf(float maleProbability) {
    if (!std::isfinite(maleProbability)) return Gender::Unknown;
    if (maleProbability >= 0.6f) return Gender::Male;
    if (maleProbability <= 0.4f) return Gender::Female;
    return Gender::Unknown;
}

namespace {

// Landmark model first: its errors are the ones reported when both are broken.
std::pair<WeightSet, WeightSet> loadModels(const std::filesystem::path& modelDir) {
    WeightSet landmarks = WeightSet::load(modelDir, LandmarkNet::kModelName);
    return {std::move(landmarks), WeightSet::load(modelDir, AgeGenderNet::kModelName)};
}

}  // namespace

FaceEstimator::FaceEstimator(const std::filesystem::path& modelDir) : FaceEstimator(loadModels(modelDir)) {}

FaceEstimator::FaceEstimator(const std::pair<WeightSet, WeightSet>& weights)
    : landmarker_(weights.first), net_(weights.second), memoModel_(memoModelId(weights.second)) {}

std::vector<AgeGender> FaceEstimator::estimate(const cv::Mat& bgr, const std::vector<FaceRegion>& regions) {
    std::vector<memo::FaceResult> remembered;
    const auto faces = landmarker_.locate(bgr, regions, &remembered);
    if (faces.empty()) return {};
    std::vector<AgeGender> out(faces.size());
    std::vector<std::size_t> todo;
    std::vector<cv::Rect> crops;
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const memo::FaceResult& m = remembered[i];
        if (m.hasAgeGender && m.ageGenderModel == memoModel_) {
            out[i] = {m.age, m.maleProbability};
            continue;
        }
        const LocatedFace& f = faces[i];
        const cv::Rect crop = referenceAgeGenderCrop(f.landmarks, f.view.image.size());
        if (crop.width <= 0 || crop.height <= 0)
            throw FaceInputError(FaceInputError::NoFace, "landmarks give an empty age/gender crop");
        todo.push_back(i);
        crops.push_back(crop);
    }
    if (todo.empty()) return out;

    memo::FaceMemo& memo = memo::FaceMemo::shared();
    for (std::size_t k = 0; k < todo.size(); ++k) {
        const std::size_t i = todo[k];
        const AgeGender computed = net_.estimate(faces[i].view.image, crops[k]);
        out[i] = computed;
        if (!ageGenderCropKeyed(regions[i], bgr.size(), crops[k])) continue;
        memo::FaceResult m = remembered[i];
        m.hasAgeGender = true;
        m.ageGenderModel = memoModel_;
        m.age = computed.age;
        m.maleProbability = computed.maleProbability;
        memo.store(memoKey(bgr, regions[i], landmarker_.memoModel()), m);
    }
    return out;
}

}  // namespace tamblet::engine
