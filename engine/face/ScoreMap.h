#pragma once
// Similarity score of two features: a monotone (decreasing) map from the Euclidean distance of
// their descriptors to [0, 1], placed so that the system's fixed decision "score > 0.8" is a
// strict operating point:
//
//   score(d) = 1 / (1 + exp((d - d50) / width)),   d50 = threshold + width * ln 4
//
// so score(threshold) = 0.8 exactly, scores fall smoothly on both sides and never leave
// [0, 1]. The parameters depend on the alignment (its distances are distributed differently).
// How they were fitted (tools/calibrate on the development photos, 520 labelled pairs, and for
// the product's framing LFW View 1 DevTrain's 2,200 pairs too; faces found by the engine's own
// detector):
// - threshold: the distance at the operating point, set between the farthest same-person pair
//   we want to accept and the nearest different-person pair: no development-photo different
//   pair closer and at most 0.1 % of all different pairs (false accepts), same pairs closer
//   >= 95 % (goal);
// - width: the slope of a logistic regression of same/different on distance over all pairs
//   (Platt scaling), so that scores away from 0.8 also read as probabilities.
// Figures per alignment are in kScoreMaps' comments (ScoreMap.cpp).
#include "engine/EngineApi.h"
#include "engine/face/FeatureBlock.h"

namespace tamblet::engine {

struct TAMBLET_ENGINE_API ScoreMap {
    double threshold;  // distance that scores exactly 0.8
    double width;      // logistic width in distance units

    float score(double distance) const;

    static const ScoreMap& of(Alignment alignment);
};

}  // namespace tamblet::engine
