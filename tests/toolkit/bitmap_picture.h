#pragma once
// A bitmap's pixels as a fixture picture, for tests that compare what a reader gave with what
// was encoded.
#include <cstdint>

#include "toolkit/Bitmap.h"
#include "toolkit/format_fixtures.h"

namespace fixtures {

// The RGB samples of a 24-bit bitmap (blue, green, red in memory).
inline Picture PictureOf(const tk::TBitmap& b) {
    Picture p{b.Width(), b.Height(), 3, Bytes(std::size_t(b.Width()) * b.Height() * 3)};
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const std::uint8_t* s = b.ScanLine(y) + 3 * x;
            std::uint8_t* d = p.At(x, y);
            d[0] = s[2], d[1] = s[1], d[2] = s[0];
        }
    return p;
}

}  // namespace fixtures
