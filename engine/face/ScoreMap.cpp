#include "engine/face/ScoreMap.h"

#include <algorithm>
#include <cmath>

namespace tamblet::engine {
namespace {

// Fitted by tools/calibrate (see ScoreMap.h) on the development photos: 520 pairs, 140 same
// and 380 different; 6 same and 8 different pairs involve a picture that is not a JPEG and
// give no feature. First faces found by the engine's detector, taken upright.
//
// Similarity framing (product default), in both precisions the nets run in (Precision.h):
//   fp32: same-pair distances median 0.383, two farthest 0.5689 and 0.5622; different pairs:
//   nearest 0.5707, then 0.6042.
//   bf16: same-pair two farthest 0.5615 and 0.5595; different pairs: nearest 0.5653, then 0.6060.
//   threshold 0.5638 sits midway in the gap both leave (0.5622 to 0.5653), so that the rounding
//   of either precision keeps it: score > 0.8 for 133 / 140 same pairs in fp32 (95.0 %) and
//   134 / 140 in bf16 (95.7 %), 0 / 380 different pairs in both. Platt width 0.0378.
// Reference square (fp32 / bf16):
//   same: median 0.399, 95th percentile 0.512, farthest 0.5599 / 0.5593; different: nearest
//   0.5799 / 0.5734. Threshold 0.568 (in the gap): 134 / 140 same (95.7 %), 0 / 380 different.
//   Platt width 0.0364.
// The similarity framing separates the two groups better overall (d' 6.59 against 6.42, mean
// different/same distance ratio 2.23 against 2.16) and copes with tilted heads (the 7 same
// pairs with a face tilted by 10 degrees or more: mean distance 0.379 against 0.433); the
// reference square leaves a wider gap at the operating point on these photos (0.0135 against
// 0.0031, both precisions together).
const ScoreMap kReferenceSquare{0.568, 0.0364};
const ScoreMap kSimilarity{0.5638, 0.0378};

}  // namespace

float ScoreMap::score(double distance) const {
    // Quiet comparisons only: the caller may run with the invalid-operation trap enabled.
    if (std::isnan(distance) || std::isless(distance, 0.0)) return 0.f;  // no evidence of a match
    const double d50 = threshold + width * std::log(4.0);
    // Clamped first so that neither the division nor exp() can overflow or underflow.
    const double d = std::min(distance, 100.0);
    const double z = std::clamp((d - d50) / width, -60.0, 60.0);
    return static_cast<float>(1.0 / (1.0 + std::exp(z)));
}

const ScoreMap& ScoreMap::of(Alignment alignment) {
    return alignment == Alignment::ReferenceSquare ? kReferenceSquare : kSimilarity;
}

}  // namespace tamblet::engine
