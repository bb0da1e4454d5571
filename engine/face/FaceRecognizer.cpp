#include "engine/face/FaceRecognizer.h"

#include "engine/face/FaceAligner.h"
#include "engine/graph/Lanes.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

namespace tamblet::engine {

FaceRecognizer::FaceRecognizer(const std::filesystem::path& modelDir, Alignment alignment)
    : landmarker_(*WeightSet::shared(modelDir, LandmarkNet::kModelName)),
      modelDir_(modelDir),
      alignment_(alignment) {
    WeightSet::check(modelDir_, DescriptorNet::kModelName);
}

DescriptorNet& FaceRecognizer::descriptor(std::size_t k) {
    if (!descriptors_[k]) descriptors_[k].emplace(*WeightSet::shared(modelDir_, DescriptorNet::kModelName));
    return *descriptors_[k];
}

Descriptor FaceRecognizer::describe(const LocatedFace& face) {
    if (alignment_ == Alignment::Similarity) {
        // The chip and its mirror image, averaged: a face and its mirror are one person, and the
        // average is steadier against pose and lighting (same pairs closer, different ones not).
        const cv::Mat chip = similarityChip(face.view.image, face.landmarks, DescriptorNet::kInputSize);
        cv::Mat mirrored;
        cv::flip(chip, mirrored, 1);
        // Where two threads are allowed, each on a copy of the net of its own, one thread each:
        // quicker than both in turn on two threads, which meet after every layer.
        const int lanes = cv::getNumThreads() >= 2 ? 2 : 1;
        std::shared_ptr<const WeightSet> weights;  // read once for both copies
        if (!descriptors_[0] || (lanes == 2 && !descriptors_[1])) weights = WeightSet::shared(modelDir_, DescriptorNet::kModelName);
        const std::array<const cv::Mat*, 2> views{&chip, &mirrored};
        std::array<Descriptor, 2> found{};
        runLanes(lanes, [&](int lane) {
            const auto k = static_cast<std::size_t>(lane);
            for (std::size_t v = k; v < views.size(); v += static_cast<std::size_t>(lanes)) found[v] = descriptor(k).compute(*views[v]);
        });
        Descriptor d = found[0];
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = (d[i] + found[1][i]) / 2;
        return d;
    }
    const cv::Rect crop = referenceDescriptorCrop(face.landmarks, face.view.image.size());
    if (crop.width <= 0 || crop.height <= 0)
        throw FaceInputError(FaceInputError::NoFace, "landmarks give an empty face square");
    return descriptor(0).compute(face.view.image, crop);
}

Feature FaceRecognizer::extract(const cv::Mat& bgr, const FaceRegion& region) {
    const auto faces = landmarker_.locate(bgr, {region});
    return {alignment_, describe(faces.front())};
}

}  // namespace tamblet::engine
