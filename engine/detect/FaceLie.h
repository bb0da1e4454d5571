#pragma once
// How a face lies, told by its landmarks: the landmark net, given a face the right way up,
// places its 68 points close to the shape of an upright face; given it sideways or upside
// down, its points fit that shape far worse.
//
// landmarkMisfit(): the RMS distance of the points from the upright mean shape after the best
// rotation, scale and shift (shapes normalised to unit RMS radius), 0 for a perfect fit. Points
// that collapse to one or are not finite give +infinity.
// betterLie(): the rule of when the landmarks overrule how a face was said to lie (misfits per
// orientation in kOrientations order: up, 90, 270, 180). Nothing when the claimed orientation
// fits well, or no other one fits clearly better.
#include <array>
#include <optional>

#include "engine/face/FaceRegion.h"
#include "engine/nets/Landmarks.h"

namespace tamblet::engine::detect {

double landmarkMisfit(const Landmarks68& points);
std::optional<Orientation> betterLie(const std::array<double, 4>& misfits, Orientation claimed);

}  // namespace tamblet::engine::detect
