#pragma once
// How large a picture the program accepts. A file's header can claim any size; without a
// limit a few bytes would make the readers allocate gigabytes. Every camera photo fits:
// 100 megapixels, no side longer than 65535 pixels (JPEG itself stops at 65500).
// At 4 bytes per pixel the largest picture needs 400 MB; the 32-bit row arithmetic of the
// raster buffer (width × 32 bits) cannot overflow below these sides.
//
// Checked by TBitmap on every allocation and by both readers from the header, before they
// allocate or decode. Tests and fuzzers may lower the pixel limit (process-wide, not
// thread-safe); the side limit is fixed.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tk {

constexpr std::int64_t kMaxPicturePixels = 100'000'000;
constexpr int kMaxPictureSide = 65535;

class EPictureTooLarge : public std::runtime_error {
public:
    EPictureTooLarge(std::int64_t AWidth, std::int64_t AHeight, std::int64_t ALimit)
        : std::runtime_error("Picture is too large: " + std::to_string(AWidth) + " x " +
                             std::to_string(AHeight) + " pixels (the limit is " +
                             std::to_string(ALimit) + " pixels and " +
                             std::to_string(kMaxPictureSide) + " per side)") {}
};

// The pixel limit in force (kMaxPicturePixels unless lowered); Set returns the previous one.
std::int64_t MaxPicturePixels();
std::int64_t SetMaxPicturePixels(std::int64_t ALimit);

// Throws EPictureTooLarge when AWidth × AHeight pixels exceed the limits; negative sizes are
// the caller's to refuse first.
void CheckPictureSize(std::int64_t AWidth, std::int64_t AHeight);

}  // namespace tk
