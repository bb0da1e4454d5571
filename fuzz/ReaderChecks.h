#pragma once
// What the fuzz targets do with a picture a reader accepted: everything the program does with
// it later (raster copy with the narrow 1- and 4-bit rows, display conversion, conversion for
// drawing, single pixels), so that a bitmap in an inconsistent state shows up under ASan.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "toolkit/Bitmap.h"
#include "toolkit/PictureLimits.h"

namespace fuzzing {

inline void ExerciseBitmap(const tk::TBitmap& ABitmap) {
    if (ABitmap.Empty()) return;
    const int w = ABitmap.Width(), h = ABitmap.Height();
    const std::int64_t product = std::int64_t(w) * ABitmap.BitsPerPixel();
    const int lineBytes = static_cast<int>((product + 24) / 32 * 4);
    if (lineBytes > 0) {
        std::vector<std::uint8_t> raster(static_cast<std::size_t>(lineBytes) * h);
        ABitmap.CopyPixels(raster.data(), raster.size(), lineBytes);
    }
    (void)ABitmap.Pixel(w - 1, h - 1);
    (void)ABitmap.ToQImage();
    tk::TBitmap copy(ABitmap);
    copy.SetPixelFormat(tk::pf24bit);
    (void)copy.Pixel(0, 0);
}

// The further readers give 8-bit palette, 24-bit or opaque 32-bit pictures, never empty.
inline void ExpectReaderFormat(const tk::TBitmap& ABitmap) {
    const tk::TPixelFormat f = ABitmap.PixelFormat();
    if (ABitmap.Empty() || (f != tk::pf8bit && f != tk::pf24bit && f != tk::pf32bit)) std::abort();
    if (f == tk::pf8bit && ABitmap.Palette().empty()) std::abort();
    if (f == tk::pf32bit)
        for (int y = 0; y < ABitmap.Height(); ++y)
            for (int x = 0; x < ABitmap.Width(); ++x)
                if (ABitmap.ScanLine(y)[4 * x + 3] != 0xFF) std::abort();
}

// Keeps each input fast; the limit's own check stays in the path.
inline int LimitPictureSize() {
    tk::SetMaxPicturePixels(4'000'000);
    return 0;
}

// One input through a reader that fills a bitmap (ALoad(data, size, bitmap)): its refusals
// (EInvalidGraphic, the size limit) end the input; a picture it accepts is exercised, and held
// to the further readers' formats when AExpectFormat.
template <class TLoad>
int ReadAndExercise(TLoad ALoad, const std::uint8_t* AData, std::size_t ASize, bool AExpectFormat) {
    tk::TBitmap bitmap;
    try {
        ALoad(AData, ASize, bitmap);
    } catch (const tk::EInvalidGraphic&) {
        return 0;
    } catch (const tk::EPictureTooLarge&) {
        return 0;
    }
    if (AExpectFormat) ExpectReaderFormat(bitmap);
    ExerciseBitmap(bitmap);
    return 0;
}

}  // namespace fuzzing
