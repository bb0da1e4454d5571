#pragma once
// The recognition feature of one face region: landmarks on the (upright) region, then the
// descriptor of the face framed by the chosen alignment (FaceAligner.h):
// - Alignment::Similarity (default): a 150 x 150 chip warped so that eyes and mouth corners
//   land on canonical positions (undoes in-plane tilt);
// - Alignment::ReferenceSquare: face-api's axis-aligned square, padded and resized as face-api
//   does.
// Loads face_landmark_68_model and face_recognition_model from modelDir (ModelError on
// missing or corrupt files). The descriptor's files are checked at once (WeightSet::check), its
// weights loaded and its net built at the first describe() (more copies, for views in lanes
// of their own, where threads are allowed): a process that never describes (analysis without
// features) does not pay for them; a weight shape that does not fit, or files changed since,
// throw ModelError there.
// Similarity framing on two threads or more: a face alone has its chip and mirror image in two
// lanes. A face estimated together with others of its picture (a FaceMemo group) has, at its
// first extract(), every face of the group that the memo still holds with these pixels
// described at once, a chip or mirror image per lane (up to sixteen, as ThreadBudget allows); the
// descriptors are kept in the memo for this recognizer's next calls. Each face's feature is
// exactly the one it gets alone.
// extract() throws FaceInputError (see FaceRegion.h). Not thread-safe: one instance per engine
// handle.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/EngineApi.h"
#include "engine/nets/DescriptorNet.h"
#include "engine/face/FaceLandmarker.h"
#include "engine/face/FeatureBlock.h"

namespace tamblet::engine {

// The product's framing: on the development photos it separates same and different people
// better than the reference square and keeps tilted faces close (figures in ScoreMap.cpp).
inline constexpr Alignment kDefaultAlignment = Alignment::Similarity;

class TAMBLET_ENGINE_API FaceRecognizer {
public:
    explicit FaceRecognizer(const std::filesystem::path& modelDir, Alignment alignment = kDefaultAlignment);

    Feature extract(const cv::Mat& bgr, const FaceRegion& region);
    // The descriptor of an already located face (its landmarks in view pixels).
    Descriptor describe(const LocatedFace& face);

    Alignment alignment() const { return alignment_; }

private:
    void makeDescriptors(std::size_t count);  // copies 0 .. count - 1 where missing
    // Similarity framing: each face's chip and mirror image over `lanes` lanes, averaged.
    std::vector<Descriptor> describeInLanes(const std::vector<LocatedFace>& faces, int lanes);
    // The face's descriptor from the memo, or made with its group's; nothing when neither applies.
    std::optional<Descriptor> fromGroup(const cv::Mat& bgr, const FaceRegion& region);
    // A descriptor this recognizer kept in the memo entry, if any.
    std::optional<Descriptor> kept(const memo::FaceResult& result) const;

    FaceLandmarker landmarker_;
    std::filesystem::path modelDir_;  // where the descriptor is loaded from when first needed
    std::array<std::optional<DescriptorNet>, 16> descriptors_;  // a copy per lane
    Alignment alignment_;
    std::int32_t owner_;  // marks this recognizer's descriptors in the memo
};

}  // namespace tamblet::engine
