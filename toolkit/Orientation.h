#pragma once
// The stored orientation of a picture (EXIF and TIFF tag 274, HEIF's transformations): the
// eight values say how the stored rows must be turned or mirrored to show the picture as the
// camera held it.
//   1 as stored                 5 mirrored across the main diagonal (transpose)
//   2 mirrored left-right       6 turned 90° clockwise
//   3 turned 180°               7 mirrored across the other diagonal (transverse)
//   4 mirrored top-bottom       8 turned 90° anticlockwise
//
// - ExifOrientation(block, size): the Orientation tag of IFD0 of an EXIF block, read with
//   libexif. The block may start with the "Exif\0\0" header of a JPEG APP1 segment or directly
//   with the TIFF header ("II*\0", "MM\0*"), as PNG's eXIf and WebP's EXIF chunks hold it. A
//   missing, truncated or malformed block, a missing tag or a value outside 1..8 gives 1;
//   it never throws.
// - OrientUpright(bitmap, orientation): turns the bitmap in place so that it stands as a
//   viewer shows it (5..8 swap width and height). Pixel format, palette and the pixel values
//   stay; only their places change. Values outside 2..8, an empty bitmap and a device bitmap
//   (which holds no read picture) are left as they are.
//   Throws std::bad_alloc (the turned copy needs a second block while it is made).
#include <cstddef>
#include <cstdint>

namespace tk {

class TBitmap;

constexpr int kOrientationUpright = 1;

int ExifOrientation(const std::uint8_t* ABlock, std::size_t ASize);
// True for 5..8: the upright picture is the stored one's height wide.
constexpr bool OrientationSwapsSides(int AOrientation) { return AOrientation >= 5 && AOrientation <= 8; }
void OrientUpright(TBitmap& ABitmap, int AOrientation);

}  // namespace tk
