#include "engine/face/ScoreMap.h"

#include <algorithm>
#include <cmath>

namespace tamblet::engine {
namespace {

// Fitted by tools/calibrate (see ScoreMap.h).
//
// Similarity framing (product default; the descriptor of the chip and its mirror image
// averaged), fitted on faces-dev (520 pairs, 140 same and 380 different; 6 same and 8
// different pairs involve a picture that is not a JPEG and give no feature; first faces found by
// the engine's detector) and LFW View 1 DevTrain (1,100 same and 1,100 different pairs, the face
// nearest each picture's centre) together, in fp32 and in the default (int8 descriptor; with
// AVX2 alone, u8 at 0..127, faces-dev gives 0.5420 and 0.5481 below, and the same counts):
//   faces-dev same pairs' farthest: 0.5433 / 0.5465 (fp32 / int8), then 0.5242 / 0.5243;
//   different pairs' nearest 0.5468 / 0.5470. Both sets' different pairs: nearest 0.5148 /
//   0.5182 (one DevTrain pair, the 0.1 % the point may accept), then faces-dev's.
//   The farthest same pair lies on either side of the gap's middle in the two precisions, so
//   no threshold there counts it alike in both: threshold 0.5400 keeps it out in both by more
//   than the precisions differ (0.003). score > 0.8 for 133 / 140 faces-dev same pairs (95.0 %)
//   and 0 / 380 different in both; DevTrain same 1,057 / 1,053 of 1,100 (96.1 / 95.7 %),
//   different 1 / 1,100.
//   width 0.0216: the logistic regression of same/different on distance over both sets.
// Reference square (faces-dev only, fp32 / bf16):
//   same: median 0.399, 95th percentile 0.512, farthest 0.5599 / 0.5593; different: nearest
//   0.5799 / 0.5734. Threshold 0.568 (in the gap): 134 / 140 same (95.7 %), 0 / 380 different.
//   Platt width 0.0364.
const ScoreMap kReferenceSquare{0.568, 0.0364};
const ScoreMap kSimilarity{0.5400, 0.0216};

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
