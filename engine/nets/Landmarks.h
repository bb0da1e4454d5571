#pragma once
// 68 facial points in the iBUG order (jaw 0-16, brows 17-26, nose 27-35, eyes 36-47,
// mouth 48-67), in picture pixels, and the centres the aligners use.
#include <array>

#include <opencv2/core.hpp>

namespace tamblet::engine {

struct Landmarks68 {
    std::array<cv::Point2d, 68> pt{};

    cv::Point2d leftEye() const { return mean(36, 42); }   // points 36-41
    cv::Point2d rightEye() const { return mean(42, 48); }  // points 42-47
    cv::Point2d mouth() const { return mean(48, 68); }     // points 48-67
    cv::Point2d noseTip() const { return pt[30]; }

    // Min/max box of all points (width/height may be zero).
    cv::Rect2d bounds() const;
    bool allFinite() const;

    // Shifted by (dx, dy).
    Landmarks68 shifted(cv::Point2d by) const;

private:
    cv::Point2d mean(int from, int to) const;
};

}  // namespace tamblet::engine
