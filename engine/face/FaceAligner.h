#pragma once
// Where the per-face nets look, given a face's 68 landmarks in picture pixels.
//
// Reference framings (face-api's, reproduced to the pixel; all clipped to the picture and
// floored like clipFloor(), so they can come out non-square at the picture's right or bottom
// edge, or empty when the landmarks lie outside):
// - referenceDescriptorCrop: an axis-aligned square centred on the eyes and mouth, side =
//   floor(mean eye-to-mouth distance / 0.45), its left edge 0.5 and its top 0.43 sides from
//   the mean of the eye and mouth centres. No rotation.
// - referenceAgeGenderCrop: the landmarks' bounding box grown by 10 % of its size on each side.
//
// Similarity framing (ours): the rotation, uniform scale and shift that best map (least
// squares) the eye centres and the mouth corners onto canonical chip positions. The canonical
// positions are the mean positions of those points inside the reference square over 68 near-
// upright faces (|roll| < 8 degrees), made left-right symmetric, so an upright face is framed
// as the reference frames it, and a tilted face is turned upright.
#include <opencv2/core.hpp>

#include "engine/nets/Landmarks.h"

namespace tamblet::engine {

cv::Rect referenceDescriptorCrop(const Landmarks68& lm, cv::Size pic);
cv::Rect referenceAgeGenderCrop(const Landmarks68& lm, cv::Size pic);

// Affine map picture -> chip (size x size pixels) of the similarity framing.
cv::Matx23d similarityToChip(const Landmarks68& lm, int size);
// The chip itself: bilinear warp, zero outside the picture. bgr: CV_8UC3.
cv::Mat similarityChip(const cv::Mat& bgr, const Landmarks68& lm, int size);

}  // namespace tamblet::engine
