/*
 * Holds the process-wide pixel limit and refuses picture sizes beyond it or beyond the fixed side
 * limit.
 */
#include "toolkit/PictureLimits.h"

namespace tk {
namespace {
std::int64_t gMaxPixels = kMaxPicturePixels;
}

std::int64_t MaxPicturePixels() { return gMaxPixels; }

std::int64_t SetMaxPicturePixels(std::int64_t ALimit) {
    const std::int64_t previous = gMaxPixels;
    gMaxPixels = ALimit;
    return previous;
}

void CheckPictureSize(std::int64_t AWidth, std::int64_t AHeight) {
    // The sides are tested first, so the product of non-negative sizes cannot overflow. Exactly
    // 100,000,000 pixels still pass the default limit.
    if (AWidth > kMaxPictureSide || AHeight > kMaxPictureSide || AWidth * AHeight > gMaxPixels)
        throw EPictureTooLarge(AWidth, AHeight, gMaxPixels);
}

}  // namespace tk
