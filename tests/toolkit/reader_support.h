#pragma once
// Checks shared by the reader suites: a decoded bitmap against the picture a fixture was made
// from, and the error a reader raises.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "toolkit/Bitmap.h"
#include "toolkit/PictureLimits.h"
#include "toolkit/format_fixtures.h"

namespace fixtures {

// The colour a reader should show for pixel (x, y) of the picture, 0x00RRGGBB: grey spread to
// three channels, alpha composited over white.
inline std::uint32_t ShownRgb(const Picture& p, int x, int y) {
    const std::uint8_t* q = p.At(x, y);
    unsigned c[3];
    if (p.Channels <= 2)
        c[0] = c[1] = c[2] = q[0];
    else
        c[0] = q[0], c[1] = q[1], c[2] = q[2];
    if (p.Channels == 2 || p.Channels == 4) {
        const unsigned a = q[p.Channels - 1];
        for (unsigned& v : c) v = (v * a + 255 * (255 - a) + 127) / 255;
    }
    return c[0] << 16 | c[1] << 8 | c[2];
}

// Every pixel of the bitmap within `tolerance` per channel of the picture's.
inline ::testing::AssertionResult LooksLike(const tk::TBitmap& b, const Picture& p, int tolerance) {
    if (b.Width() != p.Width || b.Height() != p.Height)
        return ::testing::AssertionFailure() << "size " << b.Width() << "x" << b.Height() << " instead of " << p.Width
                                             << "x" << p.Height;
    int worst = 0, wx = 0, wy = 0;
    for (int y = 0; y < p.Height; ++y)
        for (int x = 0; x < p.Width; ++x) {
            const tk::TColor got = b.Pixel(x, y);  // 0x00BBGGRR
            const std::uint32_t want = ShownRgb(p, x, y);
            const int d = std::max({std::abs(int(got & 0xFF) - int(want >> 16 & 0xFF)),
                                    std::abs(int(got >> 8 & 0xFF) - int(want >> 8 & 0xFF)),
                                    std::abs(int(got >> 16 & 0xFF) - int(want & 0xFF))});
            if (d > worst) worst = d, wx = x, wy = y;
        }
    if (worst > tolerance)
        return ::testing::AssertionFailure() << "pixel " << wx << "," << wy << " is " << worst << " off (tolerance "
                                             << tolerance << ")";
    return ::testing::AssertionSuccess();
}

// The text of the error `f` raises, "" when it raises none. EPictureTooLarge reads "too large".
inline std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const tk::EPictureTooLarge&) {
        return "too large";
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Lowers the picture size limit for one scope.
class PixelLimit {
public:
    explicit PixelLimit(std::int64_t limit) : previous_(tk::SetMaxPicturePixels(limit)) {}
    ~PixelLimit() { tk::SetMaxPicturePixels(previous_); }
    PixelLimit(const PixelLimit&) = delete;
    PixelLimit& operator=(const PixelLimit&) = delete;

private:
    std::int64_t previous_;
};

}  // namespace fixtures
