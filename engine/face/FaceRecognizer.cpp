#include "engine/face/FaceRecognizer.h"

#include <algorithm>
#include <atomic>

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
// never given to another in the process (0 is no recognizer's).
std::int32_t ownerId() {
    static std::atomic<std::int32_t> next{0};
    return ++next;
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
    makeDescriptors(1);
    return descriptors_[0]->compute(face.view.image, crop);
}

std::optional<Descriptor> FaceRecognizer::kept(const memo::FaceResult& result) const {
    if (!result.hasDescriptor || result.descriptorOwner != owner_) return std::nullopt;
    Descriptor d;
    std::copy(result.descriptor.begin(), result.descriptor.end(), d.begin());
    return d;
}

std::optional<Descriptor> FaceRecognizer::fromGroup(const cv::Mat& bgr, const FaceRegion& region) {
    if (alignment_ != Alignment::Similarity || bgr.type() != CV_8UC3 || bgr.dims != 2) return std::nullopt;
    if ((region.rect & cv::Rect(0, 0, bgr.cols, bgr.rows)).empty()) return std::nullopt;  // the plain path reports it
    memo::FaceMemo& memo = memo::FaceMemo::shared();
    const memo::KeyHeader wanted = memoKey(bgr, region, landmarker_.memoModel()).header;
    const int limit = cv::getNumThreads();
    // The group this face was estimated with (or the face alone): its faces still in the memo
    // with these pixels (so of this very picture) and without a descriptor of ours are described
    // at once, a view per lane, and kept for the calls that follow.
    std::vector<memo::KeyHeader> group = limit >= 2 ? memo.groupOf(wanted) : std::vector<memo::KeyHeader>{};
    if (group.empty()) group.push_back(wanted);  // only what the memo kept for it
    struct Member {
        FaceRegion region;
        memo::KeyView key;
        memo::FaceResult result;
    };
    std::vector<Member> todo;
    std::vector<LocatedFace> faces;
    std::optional<std::size_t> at;  // the wanted face's place in todo
    for (const memo::KeyHeader& h : group) {
        if (h.pictureWidth != bgr.cols || h.pictureHeight != bgr.rows) return std::nullopt;
        const FaceRegion r = regionOf(h);
        const memo::KeyView k = memoKey(bgr, r, landmarker_.memoModel());
        if (!(k.header == h)) return std::nullopt;
        const auto found = memo.find(k);
        if (!found) {
            if (h == wanted) return std::nullopt;
            continue;
        }
        if (const auto d = kept(*found)) {
            if (h == wanted) return d;
            continue;
        }
        if (h == wanted) at = todo.size();
        todo.push_back({r, k, *found});
        faces.push_back({uprightView(bgr, r), landmarksOf(*found)});
    }
    if (!at || faces.size() < 2) return std::nullopt;
    std::vector<Descriptor> described;
    try {
        described = describeInLanes(faces, std::max(2, ThreadBudget::shared().threads(limit)));
    } catch (const std::invalid_argument&) {
        return std::nullopt;  // a face with degenerate landmarks: reported by its own call
    }
    for (std::size_t i = 0; i < todo.size(); ++i) {
        Member& m = todo[i];
        if (!chipKeyed(m.region, bgr.size(), similarityToChip(faces[i].landmarks, DescriptorNet::kInputSize), DescriptorNet::kInputSize))
            continue;
        m.result.hasDescriptor = true;
        m.result.descriptorOwner = owner_;
        std::copy(described[i].begin(), described[i].end(), m.result.descriptor.begin());
        memo.store(m.key, m.result);
    }
    return described[*at];
}

Feature FaceRecognizer::extract(const cv::Mat& bgr, const FaceRegion& region) {
    if (auto d = fromGroup(bgr, region)) return {alignment_, *d};
    const auto faces = landmarker_.locate(bgr, {region});
    return {alignment_, describe(faces.front())};
}

}  // namespace tamblet::engine
