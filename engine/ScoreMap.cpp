#include "engine/ScoreMap.h"

#include <algorithm>
#include <cmath>

namespace tamblet::engine {
namespace {

// Fitted by tools/calibrate (see ScoreMap.h); provisional, from reference-runner boxes.
const ScoreMap kReferenceSquare{0.568, 0.037};
const ScoreMap kSimilarity{0.566, 0.037};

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
