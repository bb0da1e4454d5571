/*
 * Computes centres, bounds and shifted copies of a set of 68 points, without changing the set
 * itself.
 */
#include "engine/nets/Landmarks.h"

#include <algorithm>
#include <cmath>

namespace tamblet::engine {

cv::Point2d Landmarks68::mean(int from, int to) const {
    cv::Point2d s(0, 0);
    for (int i = from; i < to; ++i) s += pt[static_cast<std::size_t>(i)];
    // The range is half-open and must not be empty, or this divides by zero.
    return {s.x / (to - from), s.y / (to - from)};  // sum then divide, as face-api
}

cv::Rect2d Landmarks68::bounds() const {
    // Starts from a real point; starting from 0 would stretch the box to the picture's origin.
    double x0 = pt[0].x, x1 = pt[0].x, y0 = pt[0].y, y1 = pt[0].y;
    for (const auto& p : pt) {
        x0 = std::min(x0, p.x);
        x1 = std::max(x1, p.x);
        y0 = std::min(y0, p.y);
        y1 = std::max(y1, p.y);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

// bounds() can pass over a NaN, since comparisons with it are false, so its box does not reveal a
// bad point; this does.
bool Landmarks68::allFinite() const {
    return std::all_of(pt.begin(), pt.end(), [](const cv::Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

Landmarks68 Landmarks68::shifted(cv::Point2d by) const {
    Landmarks68 out = *this;
    for (auto& p : out.pt) p += by;
    return out;
}

}  // namespace tamblet::engine
