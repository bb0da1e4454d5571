#pragma once
// The WebP reader: a WebP file (or the same bytes in memory) into a TBitmap, through libwebp,
// upright as its EXIF chunk's orientation says (Orientation.h).
//
// Lossy and lossless pictures; an animation gives its first frame. Formats:
// - without alpha: pf24bit, bytes blue, green, red;
// - with alpha: pf32bit, composited over white (PixelRows.h), fourth byte 0xFF.
//
// Errors (the bitmap is left unchanged on every error):
// - EInvalidGraphic "WebP image is not valid: <reason>" for data that is no WebP (the text then
//   names the real type when the signature is another format's), unsupported or broken data;
// - EInvalidGraphic "WebP image is truncated" when the data ends before the picture does
//   (a RIFF or chunk size that claims more than the file holds included);
// - EPictureTooLarge: the header's size exceeds PictureLimits.h, checked before decoding;
// - EFOpenError: LoadWebpFile cannot read the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "toolkit/Bitmap.h"

namespace tk {

inline constexpr const char* kWebpTruncatedText = "WebP image is truncated";

void LoadWebpFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap);
void LoadWebpFile(const std::filesystem::path& AFileName, TBitmap& ABitmap);

}  // namespace tk
