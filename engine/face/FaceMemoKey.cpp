/*
 * Builds the face memo's keys and converts landmarks to and from its entries. memoKey() joins the
 * clipped region, orientation, model number and a view of the pixels in keyArea();
 * ageGenderCropKeyed() and chipKeyed() use the same area to tell whether a later result rests on
 * keyed pixels alone. A change to keyArea() therefore changes both the keys and what may be kept
 * under them.
 */
#include "engine/face/FaceMemoKey.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstring>

namespace tamblet::engine {
namespace {

void append(std::vector<std::uint8_t>& out, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), p, p + size);
}

}  // namespace

std::int32_t memoModelId(const WeightSet& weights) {
    std::vector<std::uint8_t> contents;
    // The extra byte takes in the name's terminating zero, which marks where it ends; the counts
    // written below do the same for shape and values. Without them, different models could give
    // equal bytes.
    append(contents, weights.model().data(), weights.model().size() + 1);
    for (const Tensor& t : weights.tensors()) {
        append(contents, t.name.data(), t.name.size() + 1);
        const std::uint64_t dims = t.shape.size(), values = t.data.size();
        append(contents, &dims, sizeof dims);
        append(contents, t.shape.data(), t.shape.size() * sizeof(int));
        append(contents, &values, sizeof values);
        append(contents, t.data.data(), t.data.size() * sizeof(float));
    }
    return memo::FaceMemo::shared().modelId(contents);
}

cv::Rect keyArea(const FaceRegion& region, cv::Size picture) {
    const cv::Rect pic(0, 0, picture.width, picture.height);
    const FaceRegion clipped{region.rect & pic, region.orientation};
    if (clipped.orientation != Orientation::Up) return viewArea(clipped, picture);
    // Half the longer side, rounded up: a 101 x 80 region grows by 51 on each side, to 203 x 182
    // before clipping.
    const int grow = (std::max(clipped.rect.width, clipped.rect.height) + 1) / 2;
    return cv::Rect(clipped.rect.x - grow, clipped.rect.y - grow, clipped.rect.width + 2 * grow, clipped.rect.height + 2 * grow) & pic;
}

memo::KeyView memoKey(const cv::Mat& bgr, const FaceRegion& region, std::int32_t landmarkModel) {
    CV_Assert(bgr.type() == CV_8UC3 && bgr.dims == 2);
    const FaceRegion clipped{region.rect & cv::Rect(0, 0, bgr.cols, bgr.rows), region.orientation};
    CV_Assert(!clipped.rect.empty());
    const cv::Rect area = keyArea(clipped, bgr.size());
    memo::KeyView k;
    const cv::Rect& r = clipped.rect;
    // The header holds the clipped rectangle, so a region reaching past the picture's edge gets
    // the same key as its visible part.
    k.header = {bgr.cols, bgr.rows, r.x, r.y, r.width, r.height, static_cast<std::int32_t>(region.orientation),
                landmarkModel, area.x, area.y, area.width, area.height};
    k.pixels = bgr.ptr<std::uint8_t>(area.y) + 3 * static_cast<std::size_t>(area.x);
    k.rowBytes = 3 * static_cast<std::size_t>(area.width);
    // The stride can exceed rowBytes, as the area may be narrower than the picture, so rows must
    // be stepped through with it.
    k.stride = bgr.step[0];
    k.rows = area.height;
    return k;
}

bool ageGenderCropKeyed(const FaceRegion& region, cv::Size picture, const cv::Rect& crop) {
    // A turned face's view is the area itself; an upright face's view is the picture.
    if (region.orientation != Orientation::Up) return true;
    const cv::Rect area = keyArea(region, picture);
    return (crop & area) == crop;
}

bool chipKeyed(const FaceRegion& region, cv::Size picture, const cv::Matx23d& toChip, int size) {
    if (region.orientation != Orientation::Up) return true;
    cv::Matx23d back;
    cv::invertAffineTransform(toChip, back);
    double left = 0, top = 0, right = 0, bottom = 0;
    bool first = true;
    // An affine map turns the chip's square into a parallelogram, whose extremes lie at its
    // corners, so these four points give the bounds even for a tilted face.
    for (const cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(size, 0), cv::Point2d(0, size), cv::Point2d(size, size)}) {
        const cv::Vec2d p = back * cv::Vec3d(c.x, c.y, 1);
        left = first ? p[0] : std::min(left, p[0]);
        right = first ? p[0] : std::max(right, p[0]);
        top = first ? p[1] : std::min(top, p[1]);
        bottom = first ? p[1] : std::max(bottom, p[1]);
        first = false;
    }
    // Outside the picture the chip reads the constant border, no pixel.
    left = std::max(left - 1, 0.0);
    top = std::max(top - 1, 0.0);
    right = std::min(right + 1, double(picture.width));
    bottom = std::min(bottom + 1, double(picture.height));
    if (!(left < right && top < bottom)) return true;
    const cv::Rect area = keyArea(region, picture);
    return left >= area.x && top >= area.y && right <= area.x + area.width && bottom <= area.y + area.height;
}

// Points are laid out as x, y pairs: point 2 goes to entries 4 and 5. landmarksOf() reads the same
// layout, so the two must change together.
memo::FaceResult toMemo(const Landmarks68& landmarks) {
    memo::FaceResult r;
    for (std::size_t i = 0; i < landmarks.pt.size(); ++i) {
        r.landmarks[2 * i] = landmarks.pt[i].x;
        r.landmarks[2 * i + 1] = landmarks.pt[i].y;
    }
    return r;
}

Landmarks68 landmarksOf(const memo::FaceResult& result) {
    Landmarks68 lm;
    for (std::size_t i = 0; i < lm.pt.size(); ++i) lm.pt[i] = {result.landmarks[2 * i], result.landmarks[2 * i + 1]};
    return lm;
}

}  // namespace tamblet::engine
