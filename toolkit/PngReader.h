#pragma once
// The PNG reader: a PNG file (or the same bytes in memory) into a TBitmap, through libpng,
// upright as its eXIf chunk's orientation says (Orientation.h).
//
// All bit depths (1, 2, 4, 8, 16), colour types and interlacing. Formats:
// - palette without transparency: pf8bit, the file's palette, one index per pixel;
// - grey without transparency: pf8bit with 256 greys (1-, 2- and 4-bit greys spread over
//   0..255, 16-bit scaled to 8);
// - RGB without transparency: pf24bit, bytes blue, green, red (16-bit scaled to 8);
// - anything with alpha (grey+alpha, RGBA, a tRNS chunk on any type): pf32bit, composited
//   over white (PixelRows.h), fourth byte 0xFF.
// Gamma, colour profiles and text chunks are not applied; an eXIf chunk before or after the
// pixel data counts. Ancillary chunks are limited to 8 MB each.
//
// Errors (the bitmap is left unchanged on every error):
// - EInvalidGraphic "PNG image is not valid: <libpng's message>" for data that is no PNG (the
//   text then names the real type when the signature is another format's), a broken header,
//   a CRC error in a critical chunk or broken compressed data;
// - EInvalidGraphic "PNG image is truncated" when the data ends before the picture does
//   (a chunk length that claims more than the file holds included);
// - EPictureTooLarge: the header's size exceeds PictureLimits.h, checked before allocating;
// - EFOpenError: LoadPngFile cannot read the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "toolkit/Bitmap.h"

namespace tk {

inline constexpr const char* kPngTruncatedText = "PNG image is truncated";

void LoadPngFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap);
void LoadPngFile(const std::filesystem::path& AFileName, TBitmap& ABitmap);

}  // namespace tk
