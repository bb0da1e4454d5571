#pragma once
// Turns a raster of 1, 4, 8 (palette), 16 (5-5-5 or 5-6-5) or 32 bits per pixel into a new
// raster of 24-bit pixels, bytes blue, green, red, rows top to bottom, each row padded to a
// multiple of 4 bytes: the only picture layout the face engines take.
//
// The source is read only inside its own rows: a pixel of a 1- or 4-bit row whose bits lie
// beyond LineBytes (a raster may leave a trailing partial byte out) takes palette entry 0.
// A palette index beyond the palette gives black. The result owns its block (tracked heap)
// and frees it when destroyed. ConvertRasterToBgr24 returns an empty result (Data() null)
// when the source cannot be read safely: unknown bit depth, non-positive size, rows shorter
// than the pixels they must hold (8/16/32 bits), or no pixels. Allocation failure throws.
#include <cstdint>
#include <memory>
#include <span>

struct TRasterSource {
    const std::uint8_t* Data = nullptr;
    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t LineBytes = 0;
    std::int32_t BitCount = 0;
    std::span<const std::uint32_t> Palette;  // 0xAARRGGBB entries (1, 4, 8 bits)
    bool Rgb555 = false;                     // 16 bits: 5-5-5 instead of 5-6-5
};

class TBgr24Raster {
public:
    TBgr24Raster() = default;
    TBgr24Raster(std::int32_t AWidth, std::int32_t AHeight);  // uninitialised pixels
    std::uint8_t* Data() const { return FData.get(); }
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    std::int32_t LineBytes() const { return FLineBytes; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const;
    };
    std::unique_ptr<std::uint8_t, Free> FData;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    std::int32_t FLineBytes = 0;
};

TBgr24Raster ConvertRasterToBgr24(const TRasterSource& ASource);
