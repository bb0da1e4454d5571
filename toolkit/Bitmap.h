#pragma once
// TBitmap: the off-screen bitmap. It holds a picture of Width × Height pixels in one explicit
// pixel format, with a palette for the 1-, 4- and 8-bit formats, and owns a TCanvas that
// draws on it (Canvas.h says what drawing does to palette formats).
//
// Pixels are kept as in a BMP file's pixel array, but always top-down: row y starts at
// ScanLine(y); rows are StrideBytes() apart (4-byte aligned); within a row:
//   pf1bit   1 bit per pixel, leftmost pixel in the most significant bit, palette index
//   pf4bit   4 bits per pixel, leftmost pixel in the high nibble, palette index
//   pf8bit   one palette index per byte
//   pf15bit  16-bit little-endian 0RRRRRGGGGGBBBBB
//   pf16bit  16-bit little-endian RRRRRGGGGGGBBBBB
//   pf24bit  bytes blue, green, red
//   pf32bit  bytes blue, green, red, fourth byte (kept at 0xFF)
//   pfCustom 16 or 32 bits little-endian, decoded with CustomMasks()
//   pfDevice a bitmap that holds no picture, or one sized by SetWidth/SetHeight without a
//            pixel format (as in the classic toolkit): stored as pf32bit, reported as pfDevice
// A palette entry is 0x00RRGGBB (a BMP colour table's byte order); pixel indexes beyond the
// palette show black.
//
// Size limits (PictureLimits.h) are enforced on every allocation: a larger picture throws
// EPictureTooLarge before anything is allocated. Not thread-safe; copyable (deep copy).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QImage>

#include "toolkit/Canvas.h"

namespace tk {

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// A picture file or block whose content cannot be a picture (text as given by the reader).
class EInvalidGraphic : public std::runtime_error {
public:
    explicit EInvalidGraphic(const std::string& AText) : std::runtime_error(AText) {}
};

// Colour masks of a pfCustom bitmap: BitCount is 16 or 32; a zero mask gives 0 for that channel.
struct TColorMasks {
    int BitCount = 32;
    std::uint32_t Red = 0;
    std::uint32_t Green = 0;
    std::uint32_t Blue = 0;
    bool operator==(const TColorMasks&) const = default;
};

class TBitmap {
public:
    TBitmap();
    ~TBitmap();
    TBitmap(const TBitmap& AOther);
    TBitmap(TBitmap&& AOther) noexcept;
    TBitmap& operator=(const TBitmap& AOther);
    TBitmap& operator=(TBitmap&& AOther) noexcept;

    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    TPixelFormat PixelFormat() const { return FFormat; }
    // True when it holds no pixels (width or height 0).
    bool Empty() const { return FWidth == 0 || FHeight == 0; }
    // Bits per pixel of the stored rows (pfDevice: 32; pfCustom: its masks' BitCount).
    int BitsPerPixel() const;
    // Distance between rows (4-byte aligned) and the bytes of a row that hold pixels.
    std::size_t StrideBytes() const { return FStride; }
    std::size_t RowPixelBytes() const;
    std::uint8_t* ScanLine(int Y);
    const std::uint8_t* ScanLine(int Y) const;

    const std::vector<std::uint32_t>& Palette() const { return FPalette; }
    // At most 2^bits entries are kept; ignored for formats without a palette.
    void SetPalette(std::vector<std::uint32_t> APalette);
    const TColorMasks& CustomMasks() const { return FMasks; }

    // Replaces the picture: new format and size, every byte of the pixel rows zero (the fourth
    // byte of 32-bit pixels 0xFF: black), palette emptied. pfCustom needs SetCustomPicture. Throws EPictureTooLarge, std::invalid_argument
    // for negative sizes.
    void NewPicture(TPixelFormat AFormat, int AWidth, int AHeight);
    // The same for a pfCustom picture; masks with BitCount other than 16 or 32 are refused.
    void NewCustomPicture(const TColorMasks& AMasks, int AWidth, int AHeight);
    // Resizes keeping the format and the pixels of the common area; new pixels are white
    // (palette formats: index 0). An empty pfDevice bitmap becomes a white device bitmap.
    void SetSize(int AWidth, int AHeight);
    void SetWidth(int AWidth) { SetSize(AWidth, FHeight); }
    void SetHeight(int AHeight) { SetSize(FWidth, AHeight); }
    // Converts the pixels to another format. Palette targets: pf8bit gets an optimised
    // palette, pf4bit the 16 standard colours, pf1bit black and white. pfCustom is refused
    // (std::invalid_argument). Same format: nothing happens.
    void SetPixelFormat(TPixelFormat AFormat);

    // Takes over size, pixel format, palette and pixels of another bitmap (a copy; the move
    // form steals the pixels and leaves ASource empty). The canvas's pen, brush and font stay.
    void Assign(const TBitmap& ASource);
    void Assign(TBitmap&& ASource);
    // Empties the bitmap (pfDevice, 0 × 0).
    void Clear();

    // Copies the rows top-down into ADest, row r at ADest + r × ALineBytes, each row's pixel
    // bytes cut to ALineBytes, never writing past ADest + AMaxBytes (a last partial row is cut
    // too). Returns the number of bytes written; 0 for an empty bitmap, a null ADest or
    // ALineBytes <= 0. Bytes of ADest between the copied ones are not touched.
    std::size_t CopyPixels(void* ADest, std::size_t AMaxBytes, int ALineBytes) const;

    // The colour of one pixel as 0x00BBGGRR; throws std::out_of_range outside the picture.
    TColor Pixel(int X, int Y) const;

    // For display: an independent QImage copy (RGB32, BGR888, RGB16 or RGB555). View() gives
    // a read-only QImage over the bitmap's own pixels where Qt knows the format (no copy; valid
    // until the bitmap next changes) and a converted copy otherwise. Both are null when empty.
    QImage ToQImage() const;
    QImage View() const;

    TCanvas& Canvas() { return FCanvas; }
    const TCanvas& Canvas() const { return FCanvas; }

    // Loads a BMP file (BmpReader.h): throws EInvalidGraphic, EPictureTooLarge, EFOpenError.
    void LoadFromFile(const std::filesystem::path& AFileName);

private:
    friend class TCanvas;
    // A writable QImage over the pixels, for the paintable formats only.
    QImage PaintView();
    bool QtPaintable() const;
    void Allocate(TPixelFormat AFormat, const TColorMasks& AMasks, int AWidth, int AHeight);
    QImage DecodeToRgb32() const;
    void FromQImage(const QImage& AImage, TPixelFormat AFormat);

    TPixelFormat FFormat = pfDevice;
    int FWidth = 0;
    int FHeight = 0;
    std::size_t FStride = 0;
    std::unique_ptr<std::uint8_t[]> FBits;
    std::vector<std::uint32_t> FPalette;
    TColorMasks FMasks;
    TCanvas FCanvas;
};

}  // namespace tk
