#pragma once
// The HEIF reader: the primary image of a HEIF/HEIC file (or the same bytes in memory) into a
// TBitmap, through libheif, with the file's own transformations applied (rotation, mirroring,
// clean aperture), so that it stands as a viewer shows it. An EXIF block in the file is not
// read for orientation: in HEIF the transformations are what counts.
//
// Formats (more than 8 bits per channel are scaled to 8):
// - without alpha: pf24bit, bytes blue, green, red;
// - with alpha: pf32bit, composited over white (PixelRows.h), fourth byte 0xFF.
//
// Errors (the bitmap is left unchanged on every error):
// - EInvalidGraphic "HEIF image is not valid: <libheif's message>" for data that is no HEIF
//   (the text then names the real type when the signature is another format's), unsupported
//   or broken data (a box size that lies, a missing decoder);
// - EInvalidGraphic "HEIF image is truncated" when the data ends before what the boxes
//   promise;
// - EPictureTooLarge: the primary image's size, or the size a coded image's parameter sets
//   claim (HeifCodedSize.h), exceeds PictureLimits.h, checked before decoding;
// - EFOpenError: LoadHeifFile cannot read the file.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "toolkit/Bitmap.h"

namespace tk {

inline constexpr const char* kHeifTruncatedText = "HEIF image is truncated";

void LoadHeifFromMemory(const std::uint8_t* AData, std::size_t ASize, TBitmap& ABitmap);
void LoadHeifFile(const std::filesystem::path& AFileName, TBitmap& ABitmap);

}  // namespace tk
