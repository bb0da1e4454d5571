/*
 * Checks face rectangles against the picture and produces the upright view of a face. makeRegion()
 * clips corner coordinates into a region; uprightView() clips again, so it also takes regions
 * built elsewhere, and for a turned face cuts out viewArea(), rotates it and moves the rectangle
 * along.
 */
#include "engine/face/FaceRegion.h"

#include <algorithm>

namespace tamblet::engine {

FaceRegion makeRegion(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom,
                      Orientation orientation, cv::Size picture) {
    const std::int64_t l = left, t = top, r = right, b = bottom;
    if (r <= l || b <= t) throw FaceInputError(FaceInputError::InvalidRegion, "face rectangle of zero area");
    const std::int64_t cl = std::max<std::int64_t>(l, 0), ct = std::max<std::int64_t>(t, 0);
    const std::int64_t cr = std::min<std::int64_t>(r, picture.width), cb = std::min<std::int64_t>(b, picture.height);
    if (cr <= cl || cb <= ct) throw FaceInputError(FaceInputError::InvalidRegion, "face rectangle outside the picture");
    // Right and bottom are exclusive: left -20 and right 80 give x 0 and width 80.
    return {cv::Rect(static_cast<int>(cl), static_cast<int>(ct), static_cast<int>(cr - cl), static_cast<int>(cb - ct)),
            orientation};
}

cv::Rect viewArea(const FaceRegion& region, cv::Size picture) {
    const cv::Rect face = region.rect;
    // A 40 x 60 face at (100, 20) in a 640 x 480 picture grows by 60 to 160 x 180 at (40, -40),
    // then is clipped to 160 x 140 at (40, 0).
    const int grow = std::max(face.width, face.height);
    return cv::Rect(face.x - grow, face.y - grow, face.width + 2 * grow, face.height + 2 * grow) &
           cv::Rect(0, 0, picture.width, picture.height);
}

UprightView uprightView(const cv::Mat& bgr, const FaceRegion& region) {
    CV_Assert(bgr.type() == CV_8UC3);
    const cv::Rect pic(0, 0, bgr.cols, bgr.rows);
    const cv::Rect face = region.rect & pic;
    if (face.empty()) throw FaceInputError(FaceInputError::InvalidRegion, "face rectangle outside the picture");
    // The returned image shares bgr's pixels instead of copying them, so it changes when they do.
    if (region.orientation == Orientation::Up) return {bgr, face};

    const cv::Rect ctx = viewArea({face, region.orientation}, bgr.size());
    const cv::Mat area = bgr(ctx);
    const int W = ctx.width, H = ctx.height;
    // x1 and y1 are exclusive, so H - y1 needs no further - 1. For a 40 x 60 face at (60, 20) in a
    // 160 x 140 area, Rot90 gives x = 140 - 80 = 60, y = 60 and size 60 x 40.
    const int x0 = face.x - ctx.x, y0 = face.y - ctx.y, x1 = x0 + face.width, y1 = y0 + face.height;
    UprightView v;
    switch (region.orientation) {
    case Orientation::Rot90:  // turned 90 degrees clockwise: (x, y) -> (H - 1 - y, x)
        cv::rotate(area, v.image, cv::ROTATE_90_CLOCKWISE);
        v.face = cv::Rect(H - y1, x0, face.height, face.width);
        break;
    case Orientation::Rot270:  // turned 270 clockwise: (x, y) -> (y, W - 1 - x)
        cv::rotate(area, v.image, cv::ROTATE_90_COUNTERCLOCKWISE);
        v.face = cv::Rect(y0, W - x1, face.height, face.width);
        break;
    case Orientation::Rot180:
        cv::rotate(area, v.image, cv::ROTATE_180);
        v.face = cv::Rect(W - x1, H - y1, face.width, face.height);
        break;
    case Orientation::Up:
        break;
    }
    return v;
}

}  // namespace tamblet::engine
