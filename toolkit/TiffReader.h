#pragma once
// The TIFF reader: the first page of a TIFF file (or the same bytes in memory) into a TBitmap,
// through libtiff's RGBA interface, upright as its Orientation tag says (Orientation.h).
//
// Strips and tiles, contiguous and separate planes, 1- to 16-bit samples and every
// compression and photometric interpretation libtiff converts to RGBA. Formats:
// - palette (up to 8 bits) without alpha: pf8bit, the file's colour map;
// - grey (black or white is zero) without alpha: pf8bit with 256 greys;
// - CMYK: pf32bit, converted to blue, green, red, fourth byte 0xFF (as the JPEG reader's CMYK);
// - anything with an alpha sample (associated or not): pf32bit, composited over white
//   (PixelRows.h), fourth byte 0xFF;
// - any other colour (RGB, YCbCr, CIE L*a*b*, …): pf24bit, bytes blue, green, red.
// The picture is decoded in bands of rows, so that no more than a band's RGBA copy is held
// beside the bitmap. libtiff's own allocations are limited to 1 GiB each.
//
// Errors (the bitmap is left unchanged on every error):
// - EInvalidGraphic "TIFF image is not valid: <libtiff's message>" for data that is no TIFF
//   (the text then names the real type when the signature is another format's), a broken or
//   lying directory, a layout libtiff cannot convert, or broken pixel data;
// - EInvalidGraphic "TIFF image is truncated" when a strip or tile lies beyond the data;
// - EPictureTooLarge: the directory's size exceeds PictureLimits.h, checked before decoding;
// - EFOpenError: LoadTiffFile cannot read the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "toolkit/Bitmap.h"

namespace tk {

inline constexpr const char* kTiffTruncatedText = "TIFF image is truncated";

void LoadTiffFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap);
void LoadTiffFile(const std::filesystem::path& AFileName, TBitmap& ABitmap);

}  // namespace tk
