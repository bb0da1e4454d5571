#include "engine/face/ScoreMap.h"

#include <algorithm>
#include <cmath>

namespace tamblet::engine {
namespace {

// Fitted by tools/calibrate (see ScoreMap.h) on the development photos: 520 pairs, 140 same
// and 380 different; 6 same and 8 different pairs involve a picture that is not a JPEG and
// give no feature. First faces found by the engine's detector, taken upright.
//
// Similarity framing (product default):
//   same-pair distances: median 0.383, 95th percentile 0.508, two farthest 0.5622 and 0.5690;
//   different pairs: nearest 0.5707, then 0.6042, 1st percentile 0.662.
//   threshold 0.5665 sits between the second-farthest same pair and the nearest different
//   pair: score > 0.8 for 133 / 140 same pairs (95.0 %; 133 / 134 with a feature) and 0 / 380
//   different pairs. Platt width 0.0378.
// Reference square:
//   same: median 0.399, 95th percentile 0.512, farthest 0.5559 and 0.5599; different:
//   nearest 0.5799, then 0.5905. Threshold 0.568 (midway): 134 / 140 same (95.7 %), 0 / 380
//   different. Platt width 0.0364.
// The similarity framing separates the two groups better overall (d' 6.59 against 6.42, mean
// different/same distance ratio 2.23 against 2.16) and copes with tilted heads (the 7 same
// pairs with a face tilted by 10 degrees or more: mean distance 0.379 against 0.433); the
// reference square leaves a wider gap at the operating point on these photos (0.024 against
// 0.0085).
const ScoreMap kReferenceSquare{0.568, 0.0364};
const ScoreMap kSimilarity{0.5665, 0.0378};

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
