#pragma once
// The BMP reader: a BMP file (or the same bytes in memory) into a TBitmap that keeps the file's
// pixel format, palette and pixels.
//
// Accepts the info headers of 12 (OS/2 core), 40, 52, 56, 108 and 124 bytes; 1, 4, 8, 16, 24
// and 32 bits per pixel; uncompressed, bit-field, RLE8 and RLE4 pixel data; bottom-up and
// top-down rows. Formats: 16 bits uncompressed or with masks 7C00/03E0/001F give pf15bit,
// masks F800/07E0/001F pf16bit; 32 bits uncompressed or with masks FF0000/FF00/FF give
// pf32bit (its fourth byte set to 0xFF); other masks give pfCustom. A colour table longer
// than the bit depth allows is cut; colour tables of 16-, 24- and 32-bit files are ignored.
// RLE runs and deltas that leave the picture are clipped; RLE data that ends before its end
// mark leaves the rest at palette index 0.
//
// Errors (the bitmap is left unchanged on every error):
// - EInvalidGraphic "Bitmap image is not valid": no "BM" signature, or a header that cannot
//   describe a picture (unknown header size, bit depth or compression, zero width or height,
//   a pixel offset inside the headers);
// - EInvalidGraphic "Bitmap image is truncated": the file ends before the colour table or the
//   pixel rows that the header promises;
// - EPictureTooLarge: the header's size exceeds PictureLimits.h, checked before allocating;
// - EFOpenError: LoadBmpFile cannot read the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "toolkit/Bitmap.h"

namespace tk {

inline constexpr const char* kBmpInvalidText = "Bitmap image is not valid";
inline constexpr const char* kBmpTruncatedText = "Bitmap image is truncated";

void LoadBmpFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap);
void LoadBmpFile(const std::filesystem::path& AFileName, TBitmap& ABitmap);

}  // namespace tk
