#pragma once
// Overlap of boxes and the greedy non-maximum suppression both detectors use.
// - iou(): intersection over union of two boxes (x, y, width, height) in double; a box of
//   non-positive area overlaps nothing (0).
// - nms(): the indices of the boxes kept, by descending score (ties in index order); a box is
//   dropped when its IoU with a kept one is above `iouAbove`; at most maxKept boxes.
#include <vector>

#include <opencv2/core.hpp>

namespace tamblet::engine {

double iou(const cv::Rect2d& a, const cv::Rect2d& b);

std::vector<int> nms(const std::vector<cv::Rect2d>& boxes, const std::vector<float>& scores, double iouAbove, int maxKept);

}  // namespace tamblet::engine
