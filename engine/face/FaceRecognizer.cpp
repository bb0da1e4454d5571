#include "engine/face/FaceRecognizer.h"

#include "engine/face/FaceAligner.h"

namespace tamblet::engine {

FaceRecognizer::FaceRecognizer(const std::filesystem::path& modelDir, Alignment alignment)
    : landmarker_(*WeightSet::shared(modelDir, LandmarkNet::kModelName)),
      modelDir_(modelDir),
      alignment_(alignment) {
    WeightSet::check(modelDir_, DescriptorNet::kModelName);
}

DescriptorNet& FaceRecognizer::descriptor() {
    if (!descriptor_) descriptor_.emplace(WeightSet::load(modelDir_, DescriptorNet::kModelName));
    return *descriptor_;
}

Descriptor FaceRecognizer::describe(const LocatedFace& face) {
    if (alignment_ == Alignment::Similarity)
        return descriptor().compute(similarityChip(face.view.image, face.landmarks, DescriptorNet::kInputSize));
    const cv::Rect crop = referenceDescriptorCrop(face.landmarks, face.view.image.size());
    if (crop.width <= 0 || crop.height <= 0)
        throw FaceInputError(FaceInputError::NoFace, "landmarks give an empty face square");
    return descriptor().compute(face.view.image, crop);
}

Feature FaceRecognizer::extract(const cv::Mat& bgr, const FaceRegion& region) {
    const auto faces = landmarker_.locate(bgr, {region});
    return {alignment_, describe(faces.front())};
}

}  // namespace tamblet::engine
