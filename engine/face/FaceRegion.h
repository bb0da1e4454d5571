#pragma once
// A face region as the libraries receive it (rectangle edges in picture pixels plus how the
// face lies), checked against the picture, and the upright view the per-face nets work on.
//
// makeRegion(): edges are 32-bit and may be anything; the arithmetic is done in 64 bits.
// right <= left or bottom <= top (zero or negative area), or a rectangle wholly outside the
// picture, throws FaceInputError{InvalidRegion}; a rectangle partly outside is clipped.
//
// uprightView(): the picture area around the region (the region grown by its longer side on
// every side, clipped), turned so that the face is upright, and the region inside it. For an
// upright face this is the picture itself (no copy). Orientation follows the libraries'
// convention: Rot90 = the face is upright in a copy of the picture turned 90 degrees clockwise.
#include <cstdint>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "engine/EngineApi.h"

namespace tamblet::engine {

enum class Orientation { Up, Rot90, Rot270, Rot180 };

class TAMBLET_ENGINE_API FaceInputError : public std::invalid_argument {
public:
    enum Kind {
        InvalidRegion,  // zero area, or wholly outside the picture
        NoFace,         // no usable landmarks in the region
    };
    FaceInputError(Kind kind, const std::string& what) : std::invalid_argument(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct FaceRegion {
    cv::Rect rect;  // inside the picture, non-empty
    Orientation orientation = Orientation::Up;
};

TAMBLET_ENGINE_API FaceRegion makeRegion(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                      Orientation orientation, cv::Size picture);

struct UprightView {
    cv::Mat image;  // CV_8UC3, the face upright
    cv::Rect face;  // the region inside image
};

TAMBLET_ENGINE_API UprightView uprightView(const cv::Mat& bgr, const FaceRegion& region);

// The picture area uprightView() reads for a turned face: the region grown by its longer side
// on every side, clipped to the picture. (An upright face's view is the whole picture, but the
// nets read only the region and, for age/gender, the landmarks' surroundings.)
TAMBLET_ENGINE_API cv::Rect viewArea(const FaceRegion& region, cv::Size picture);

}  // namespace tamblet::engine
