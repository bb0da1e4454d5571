#pragma once
// Row conversions the picture readers share, so that every format gives the same pixels for
// the same picture.
//
// Alpha: the program shows pictures on an opaque surface and the face engines take 24-bit
// colour, so a reader that meets transparency composites the picture over white (what a
// viewer shows on a light background) into 32-bit pixels whose fourth byte is 0xFF. A fully
// transparent pixel becomes white whatever colour it stores.
// - StraightOverWhite(row, n): n BGRA pixels with straight alpha, in place:
//   c := (c·a + 255·(255 − a) + 127) / 255, a := 255.
// - PremultipliedOverWhite(row, n): the same for alpha already multiplied in: c := c + 255 − a
//   (clamped to 255 for values that break the premultiplied rule).
// - SwapRedBlue(row, n, bytes): RGB(A) to BGR(A) in place, pixels of 3 or 4 bytes.
// - GreyPalette(): 256 entries 0x000000, 0x010101, … 0xFFFFFF for pf8bit grey pictures.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tk {

void StraightOverWhite(std::uint8_t* ARow, std::size_t APixels);
void PremultipliedOverWhite(std::uint8_t* ARow, std::size_t APixels);
void SwapRedBlue(std::uint8_t* ARow, std::size_t APixels, int ABytesPerPixel);
std::vector<std::uint32_t> GreyPalette();

}  // namespace tk
