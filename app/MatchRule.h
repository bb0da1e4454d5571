#pragma once
// Identification's decision: a gallery entry names a face when their similarity is strictly
// above 0.8. The single-precision score is compared with 0.8 held in double, which for every
// float gives the same answer as the exact decimal 0.8: the float nearest 0.8
// (0.800000011920929) matches, the next float below it (0.7999999523) does not.
inline constexpr double kMatchThreshold = 0.8;

inline bool IsGalleryMatch(float score) { return static_cast<double>(score) > kMatchThreshold; }
