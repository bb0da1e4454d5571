#pragma once
// TJpegImage: a JPEG picture held in memory and decoded with libjpeg(-turbo) into a TBitmap.
//
// Decoder settings are fixed: full size (scale 1/1), fancy upsampling on, the accurate
// integer DCT (JDCT_ISLOW), true-colour output, no forced conversion to grey.
// Pixel formats of Bitmap():
// - three components (YCbCr or RGB): pf24bit, bytes blue, green, red;
// - one component (grayscale): pf8bit, palette of 236 greys made by the decoder's one-pass
//   colour quantizer (libjpeg's quantize_colors with desired_number_of_colors 236, its default
//   Floyd-Steinberg dithering), the palette holding the quantizer's colour map;
// - four components (CMYK or YCCK): pf32bit, converted to blue, green, red, fourth byte 0xFF;
//   with an Adobe marker the stored values are taken as inverted (Adobe's convention).
//
// Orientation: the Orientation tag of the first APP1 segment's EXIF block (Orientation.h)
// turns the decoded bitmap upright; Width() and Height() are the upright picture's. A missing
// or broken EXIF block counts as upright.
//
// Errors:
// - EJpegError "JPEG error #N", N the decoder's message number, for every fatal decoder
//   error: at LoadFrom* when the data is not a JPEG or its header is broken (followed by
//   " (the file is a PNG picture)" when the data starts as another format does), at Bitmap() for
//   broken data. Decoder warnings (data that ends early, corrupt entropy data) raise nothing:
//   the picture is decoded as far as the data goes and the decoder fills the rest.
// - EPictureTooLarge at LoadFrom* when the header's size exceeds PictureLimits.h.
// - EJpegError "JPEG picture has too many scans" when a progressive file has more than
//   kMaxJpegScans scans (such files exist only to keep a decoder busy).
// - EFOpenError when LoadFromFile cannot read the file.
// The libjpeg decoder object lives only inside each call and is destroyed on every path.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/Bitmap.h"

namespace tk {

constexpr int kMaxJpegScans = 1000;
constexpr int kJpegGrayPaletteSize = 236;

class EJpegError : public std::runtime_error {
public:
    explicit EJpegError(int ACode)
        : std::runtime_error("JPEG error #" + std::to_string(ACode)), FCode(ACode) {}
    EJpegError(int ACode, const std::string& AText) : std::runtime_error(AText), FCode(ACode) {}
    // The decoder's message number; -1 for the scan limit.
    int Code() const { return FCode; }

private:
    int FCode;
};

class TJpegImage {
public:
    // Takes the file's bytes and parses the header (nothing is decoded yet).
    void LoadFromFile(const std::filesystem::path& AFileName);
    void LoadFromMemory(std::vector<std::uint8_t> AData);
    void LoadFromMemory(const std::uint8_t* AData, std::size_t ASize);

    // The upright picture's size.
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    int Components() const { return FComponents; }
    // The EXIF orientation (1..8) that Bitmap() applies.
    int Orientation() const { return FOrientation; }

    // Decodes on first use; the bitmap stays owned by this object (callers may move it out).
    // Throws std::logic_error before a successful load.
    TBitmap& Bitmap();

private:
    std::vector<std::uint8_t> FData;
    int FWidth = 0;
    int FHeight = 0;
    int FComponents = 0;
    int FOrientation = 1;
    bool FLoaded = false;
    std::optional<TBitmap> FBitmap;
};

}  // namespace tk
