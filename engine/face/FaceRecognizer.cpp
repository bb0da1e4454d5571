#include "engine/face/FaceRecognizer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>

#include "engine/face/FaceAligner.h"
#include "engine/face/FaceMemoKey.h"
#include "engine/graph/Lanes.h"
#include "engine/graph/ThreadBudget.h"

namespace tamblet::engine {
namespace {

static_assert(std::tuple_size_v<decltype(memo::FaceResult::descriptor)> == kDescriptorSize);

// Descriptors kept in the memo belong to the recognizer that made them: a number of its own,
// never given to another in the process.
std::int32_t ownerId() {
    static std::atomic<std::uint64_t> next{0};
    const std::uint64_t serial = next++;
    std::vector<std::uint8_t> bytes(sizeof serial);
    std::memcpy(bytes.data(), &serial, sizeof serial);
    return memo::FaceMemo::shared().modelId(bytes);
}

Descriptor mean(const Descriptor& a, const Descriptor& b) {
    Descriptor d;
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = (a[i] + b[i]) / 2;
    return d;
}

// A face of a group, rebuilt from its key header (the clipped region and how it lies).
FaceRegion regionOf(const memo::KeyHeader& h) {
    return {cv::Rect(h.left, h.top, h.width, h.height), static_cast<Orientation>(h.orientation)};
}

}  // namespace

FaceRecognizer::FaceRecognizer(const std::filesystem::path& modelDir, Alignment alignment)
    : landmarker_(*WeightSet::shared(modelDir, LandmarkNet::kModelName)),
      modelDir_(modelDir),
      alignment_(alignment),
      owner_(ownerId()) {
    WeightSet::check(modelDir_, DescriptorNet::kModelName);
}

DescriptorNet& FaceRecognizer::descriptor(std::size_t k) {
    if (!descriptors_[k]) descriptors_[k].emplace(*WeightSet::shared(modelDir_, DescriptorNet::kModelName));
    return *descriptors_[k];
}

void FaceRecognizer::makeDescriptors(std::size_t count) {
    std::shared_ptr<const WeightSet> weights;  // read once for every copy made here
    for (std::size_t k = 0; k < count; ++k)
        if (!descriptors_[k]) {
            if (!weights) weights = WeightSet::shared(modelDir_, DescriptorNet::kModelName);
            descriptors_[k].emplace(*weights);
        }
}

std::vector<Descriptor> FaceRecognizer::describeInLanes(const std::vector<LocatedFace>& faces, int lanes) {
    // The chip and its mirror image, averaged: a face and its mirror are one person, and the
    // average is steadier against pose and lighting (same pairs closer, different ones not).
    std::vector<cv::Mat> views;
    for (const LocatedFace& f : faces) {
        cv::Mat chip = similarityChip(f.view.image, f.landmarks, DescriptorNet::kInputSize), mirrored;
        cv::flip(chip, mirrored, 1);
        views.push_back(std::move(chip));
        views.push_back(std::move(mirrored));
    }
    // Each view on one thread, on a copy of the net of its own: quicker than a view on several
    // threads, which meet after every layer. A view's result does not depend on its lane.
    lanes = std::clamp(lanes, 1, static_cast<int>(std::min(views.size(), descriptors_.size())));
    makeDescriptors(static_cast<std::size_t>(lanes));
    std::vector<Descriptor> found(views.size());
    runLanes(lanes, [&](int lane) {
        for (std::size_t v = static_cast<std::size_t>(lane); v < views.size(); v += static_cast<std::size_t>(lanes))
            found[v] = descriptors_[static_cast<std::size_t>(lane)]->compute(views[v]);
    });
    std::vector<Descriptor> out;
    for (std::size_t i = 0; i < faces.size(); ++i) out.push_back(mean(found[2 * i], found[2 * i + 1]));
    return out;
}

Descriptor FaceRecognizer::describe(const LocatedFace& face) {
    if (alignment_ == Alignment::Similarity) return describeInLanes({face}, cv::getNumThreads() >= 2 ? 2 : 1).front();
    const cv::Rect crop = referenceDescriptorCrop(face.landmarks, face.view.image.size());
    if (crop.width <= 0 || crop.height <= 0)
        throw FaceInputError(FaceInputError::NoFace, "landmarks give an empty face square");
    return descriptor(0).compute(face.view.image, crop);
}

std::optional<Descriptor> FaceRecognizer::fromGroup(const cv::Mat& bgr, const FaceRegion& region) {
    if (alignment_ != Alignment::Similarity || bgr.type() != CV_8UC3 || bgr.dims != 2) return std::nullopt;
    if ((region.rect & cv::Rect(0, 0, bgr.cols, bgr.rows)).empty()) return std::nullopt;  // the plain path reports it
    memo::FaceMemo& memo = memo::FaceMemo::shared();
    const memo::KeyView key = memoKey(bgr, region, landmarker_.memoModel());
    const auto hit = memo.find(key);
    if (!hit) return std::nullopt;
    if (hit->hasDescriptor && hit->descriptorOwner == owner_) {
        Descriptor d;
        std::copy(hit->descriptor.begin(), hit->descriptor.end(), d.begin());
        return d;
    }
    const int limit = cv::getNumThreads();
    if (limit < 2) return std::nullopt;
    // The group this face was estimated with: its faces still in the memo with these pixels
    // (so of this very picture) and without a descriptor of ours are described at once, a view
    // per lane, and kept for the calls that follow.
    std::vector<memo::KeyHeader> todo;
    std::vector<LocatedFace> faces;
    std::vector<memo::FaceResult> results;
    for (const memo::KeyHeader& h : memo.groupOf(key.header)) {
        const FaceRegion r = regionOf(h);
        if (h.pictureWidth != bgr.cols || h.pictureHeight != bgr.rows) return std::nullopt;
        const memo::KeyView k = memoKey(bgr, r, landmarker_.memoModel());
        if (!(k.header == h)) return std::nullopt;
        auto kept = memo.find(k);
        if (!kept || (kept->hasDescriptor && kept->descriptorOwner == owner_)) continue;
        todo.push_back(h);
        faces.push_back({uprightView(bgr, r), landmarksOf(*kept)});
        results.push_back(*kept);
    }
    if (faces.size() < 2) return std::nullopt;
    const auto wanted = std::find(todo.begin(), todo.end(), key.header);
    if (wanted == todo.end()) return std::nullopt;
    std::vector<Descriptor> described;
    try {
        described = describeInLanes(faces, std::max(2, ThreadBudget::shared().threads(limit)));
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // a face with degenerate landmarks: reported by its own call
    }
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const FaceRegion r = regionOf(todo[i]);
        if (!chipKeyed(r, bgr.size(), similarityToChip(faces[i].landmarks, DescriptorNet::kInputSize), DescriptorNet::kInputSize))
            continue;
        results[i].hasDescriptor = true;
        results[i].descriptorOwner = owner_;
        std::copy(described[i].begin(), described[i].end(), results[i].descriptor.begin());
        memo.store(memoKey(bgr, r, landmarker_.memoModel()), results[i]);
    }
    return described[static_cast<std::size_t>(wanted - todo.begin())];
}

Feature FaceRecognizer::extract(const cv::Mat& bgr, const FaceRegion& region) {
    if (auto d = fromGroup(bgr, region)) return {alignment_, *d};
    const auto faces = landmarker_.locate(bgr, {region});
    return {alignment_, describe(faces.front())};
}

}  // namespace tamblet::engine
