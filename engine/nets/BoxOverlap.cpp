/*
 * Thins out a scored list of boxes: nms() goes from the best score down and keeps a box unless its
 * iou() with one already kept is too high.
 */
#include "engine/nets/BoxOverlap.h"

#include <algorithm>
#include <numeric>

namespace tamblet::engine {

double iou(const cv::Rect2d& a, const cv::Rect2d& b) {
    // The negated comparison also returns 0 for a NaN area.
    if (!(a.area() > 0) || !(b.area() > 0)) return 0.0;
    const double inter = (a & b).area();
    // Two 10 x 10 boxes shifted by 5 along one axis share 50, giving 50 / (100 + 100 - 50) = 0.33.
    return inter / (a.area() + b.area() - inter);
}

std::vector<int> nms(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores, double iouAbove, int maxKept) {
    CV_Assert(boxes.size() == scores.size());
    std::vector<int> order(boxes.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return scores[static_cast<std::size_t>(a)] > scores[static_cast<std::size_t>(b)]; });
    std::vector<int> kept;
    for (int i : order) {
        if (static_cast<int>(kept.size()) >= maxKept) break;
        const cv::Rect2d& box = boxes[static_cast<std::size_t>(i)];
        // Only kept boxes suppress others, and an IoU of exactly iouAbove still passes.
        if (std::none_of(kept.begin(), kept.end(), [&](int k) { return iou(box, boxes[static_cast<std::size_t>(k)]) > iouAbove; }))
            kept.push_back(i);
    }
    return kept;
}

}  // namespace tamblet::engine
