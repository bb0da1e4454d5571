/*
 * Derives from a face's landmarks the picture areas that per-face nets look at. Two functions give
 * axis-aligned rectangles clipped to the picture; the other two fit a similarity transform on four
 * anchor points and warp the picture with it into a square chip.
 */
#include "engine/face/FaceAligner.h"

#include <array>
#include <cmath>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "engine/input/CropInput.h"

namespace tamblet::engine {
namespace {

// Canonical positions in units of the chip side (see the header for how they were measured).
struct Anchor {
    cv::Point2d (*point)(const Landmarks68&);
    cv::Point2d canonical;
};
const std::array<Anchor, 4> kAnchors = {{
    {[](const Landmarks68& l) { return l.leftEye(); }, {0.3135, 0.2939}},
    {[](const Landmarks68& l) { return l.rightEye(); }, {0.6865, 0.2939}},
    {[](const Landmarks68& l) { return l.pt[48]; }, {0.3371, 0.6882}},
    {[](const Landmarks68& l) { return l.pt[54]; }, {0.6629, 0.6882}},
}};

}  // namespace

cv::Rect referenceDescriptorCrop(const Landmarks68& lm, cv::Size pic) {
    const cv::Point2d le = lm.leftEye(), re = lm.rightEye(), mo = lm.mouth();
    const double eyeToMouth = (cv::norm(mo - le) + cv::norm(mo - re)) / 2;
    const double size = std::floor(eyeToMouth / 0.45);
    // Eyes and mouth weigh a third each, so this point lies a third of the way from the eyes'
    // midpoint to the mouth.
    const cv::Point2d ref((le.x + re.x + mo.x) / 3, (le.y + re.y + mo.y) / 3);
    // Stopping at 0 shifts the square instead of cutting it, as size stays the same. Eyes at (100,
    // 100) and (160, 100) with the mouth at (130, 160) give size 149 and a corner at (55, 55).
    const double x = std::floor(std::max(0.0, ref.x - 0.5 * size));
    const double y = std::floor(std::max(0.0, ref.y - 0.43 * size));
    return clipFloor({x, y, std::min(size, pic.width + x), std::min(size, pic.height + y)}, pic);
}

cv::Rect referenceAgeGenderCrop(const Landmarks68& lm, cv::Size pic) {
    const cv::Rect2d b = lm.bounds();
    // This is the padding of both sides together: a box 200 wide gets 40, 20 of it on each side.
    const double padX = b.width * 0.2, padY = b.height * 0.2;
    return clipFloor({b.x - padX / 2, b.y - padY / 2, b.width + padX, b.height + padY}, pic);
}

cv::Matx23d similarityToChip(const Landmarks68& lm, int size) {
    // Least-squares similarity (Umeyama without reflection) from the anchors to the canonical
    // positions: dst = s R src + t.
    constexpr int n = static_cast<int>(kAnchors.size());
    cv::Point2d src[n], dst[n], ms(0, 0), md(0, 0);
    for (int i = 0; i < n; ++i) {
        src[i] = kAnchors[static_cast<std::size_t>(i)].point(lm);
        dst[i] = kAnchors[static_cast<std::size_t>(i)].canonical * double(size);
        ms += src[i];
        md += dst[i];
    }
    ms *= 1.0 / n;
    md *= 1.0 / n;
    double a = 0, b = 0, var = 0;  // s R = [a -b; b a]
    for (int i = 0; i < n; ++i) {
        const cv::Point2d p = src[i] - ms, q = dst[i] - md;
        a += p.x * q.x + p.y * q.y;
        b += p.x * q.y - p.y * q.x;
        var += p.x * p.x + p.y * p.y;
    }
    // Anchors that coincide leave no scale or angle to solve for, and NaN or infinite ones end
    // here too, before the divisions by var.
    if (!(var > 1e-9) || !std::isfinite(var)) throw std::invalid_argument("degenerate landmarks");
    a /= var;
    b /= var;
    // The shift takes the anchors' mean exactly onto the canonical mean; any remaining error is
    // spread over the four points.
    const double tx = md.x - (a * ms.x - b * ms.y);
    const double ty = md.y - (b * ms.x + a * ms.y);
    return {a, -b, tx, b, a, ty};
}

cv::Mat similarityChip(const cv::Mat& bgr, const Landmarks68& lm, int size) {
    CV_Assert(bgr.type() == CV_8UC3);
    cv::Mat chip;
    // warpAffine inverts the matrix itself without WARP_INVERSE_MAP, so it gets the
    // picture-to-chip map as it is.
    cv::warpAffine(bgr, chip, cv::Mat(similarityToChip(lm, size)), {size, size}, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    return chip;
}

}  // namespace tamblet::engine
