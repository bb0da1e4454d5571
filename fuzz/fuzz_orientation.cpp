// libFuzzer target: the orientation step. The bytes are read as an EXIF block (libexif on
// anything), and they fill a small bitmap of any pixel format that is turned by the value they
// choose and back by its inverse: the round trip must give the bitmap again, pixel for pixel.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolkit/Bitmap.h"
#include "toolkit/Orientation.h"

namespace {

// The orientation that undoes o: the quarter turns swap, the rest undo themselves.
int Inverse(int o) { return o == 6 ? 8 : o == 8 ? 6 : o; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
    const int exif = tk::ExifOrientation(AData, ASize);
    if (exif < 1 || exif > 8) std::abort();
    if (ASize < 4) return 0;
    const tk::TPixelFormat formats[] = {tk::pf1bit, tk::pf4bit, tk::pf8bit, tk::pf15bit, tk::pf16bit, tk::pf24bit, tk::pf32bit};
    tk::TBitmap bitmap;
    bitmap.NewPicture(formats[AData[0] % 7], 1 + AData[1] % 97, 1 + AData[2] % 97);
    const int orientation = AData[3] % 10;
    std::size_t at = 4;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (std::size_t i = 0; i < bitmap.RowPixelBytes(); ++i, ++at) bitmap.ScanLine(y)[i] = AData[at % ASize];
    if (bitmap.PixelFormat() == tk::pf32bit)
        for (int y = 0; y < bitmap.Height(); ++y)
            for (int x = 0; x < bitmap.Width(); ++x) bitmap.ScanLine(y)[4 * x + 3] = 0xFF;
    const tk::TBitmap original = bitmap;
    tk::OrientUpright(bitmap, orientation);
    const bool turned = orientation >= 2 && orientation <= 8;
    const bool swapped = turned && tk::OrientationSwapsSides(orientation);
    if (bitmap.Width() != (swapped ? original.Height() : original.Width()) ||
        bitmap.Height() != (swapped ? original.Width() : original.Height()) || bitmap.PixelFormat() != original.PixelFormat())
        std::abort();
    if (turned) tk::OrientUpright(bitmap, Inverse(orientation));
    for (int y = 0; y < original.Height(); ++y) {
        // Bits of a row's last byte beyond its pixels are not the picture's.
        const std::size_t bits = std::size_t(original.Width()) * original.BitsPerPixel();
        if (std::memcmp(bitmap.ScanLine(y), original.ScanLine(y), bits / 8) != 0) std::abort();
        if (bits % 8) {
            const std::uint8_t mask = std::uint8_t(0xFF << (8 - bits % 8));
            if ((bitmap.ScanLine(y)[bits / 8] & mask) != (original.ScanLine(y)[bits / 8] & mask)) std::abort();
        }
    }
    return 0;
}
