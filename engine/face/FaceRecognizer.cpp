#include "engine/face/FaceRecognizer.h"

#include "engine/face/FaceAligner.h"

#include <opencv2/core.hpp>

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
    if (alignment_ == Alignment::Similarity) {
        // The chip and its mirror image, averaged: a face and its mirror are one person, and the
        // average is steadier against pose and lighting (same pairs closer, different ones not).
        const cv::Mat chip = similarityChip(face.view.image, face.landmarks, DescriptorNet::kInputSize);
        cv::Mat mirrored;
        cv::flip(chip, mirrored, 1);
        Descriptor d = descriptor().compute(chip);
        const Descriptor m = descriptor().compute(mirrored);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = (d[i] + m[i]) / 2;
        return d;
    }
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
