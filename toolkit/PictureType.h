#pragma once
// What a picture file's first bytes say it is, so that a reader's error can name the real type
// of a file whose extension lies (a WebP saved as ".jpg").
// - PictureTypeOf(data, size): "JPEG", "PNG", "BMP", "GIF", "WebP", "HEIF", "AVIF" or "TIFF"
//   from the format's signature; nullptr for anything else.
// - RealTypeNote(data, size, expected): " (the file is a PNG picture)" when the signature is
//   another format's than `expected` (one of the names above); empty otherwise.
#include <cstddef>
#include <cstdint>
#include <string>

namespace tk {

const char* PictureTypeOf(const std::uint8_t* AData, std::size_t ASize);
std::string RealTypeNote(const std::uint8_t* AData, std::size_t ASize, const char* AExpected);

}  // namespace tk
