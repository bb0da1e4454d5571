/*
 * Converts rows of 8-bit pixels in place, compositing transparency over white or swapping two
 * channels, and builds a grey ramp. Nothing is kept between calls, so rows can be handled in any
 * order.
 */
#include "toolkit/PixelRows.h"

#include <utility>

namespace tk {

void StraightOverWhite(std::uint8_t* ARow, std::size_t APixels) {
    for (std::size_t i = 0; i < APixels; ++i, ARow += 4) {
        const unsigned a = ARow[3];
        if (a != 255) {
            // The 127 makes the integer division round to nearest: c = 100 with a = 128 gives
            // (12800 + 32512) / 255 = 177.
            const unsigned white = 255 * (255 - a) + 127;
            for (int c = 0; c < 3; ++c) ARow[c] = static_cast<std::uint8_t>((ARow[c] * a + white) / 255);
            ARow[3] = 255;
        }
    }
}

void PremultipliedOverWhite(std::uint8_t* ARow, std::size_t APixels) {
    for (std::size_t i = 0; i < APixels; ++i, ARow += 4) {
        const unsigned a = ARow[3];
        if (a != 255) {
            for (int c = 0; c < 3; ++c) {
                const unsigned v = ARow[c] + (255 - a);
                ARow[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
            }
            ARow[3] = 255;
        }
    }
}

void SwapRedBlue(std::uint8_t* ARow, std::size_t APixels, int ABytesPerPixel) {
    for (std::size_t i = 0; i < APixels; ++i, ARow += ABytesPerPixel) std::swap(ARow[0], ARow[2]);
}

std::vector<std::uint32_t> GreyPalette() {
    std::vector<std::uint32_t> palette(256);
    for (std::uint32_t g = 0; g < 256; ++g) palette[g] = g << 16 | g << 8 | g;
    return palette;
}

}  // namespace tk
