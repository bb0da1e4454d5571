#pragma once
// TImgDataInfo: the raster buffer descriptor that ReadBmp fills and the analysis pipeline
// hands to the face engines. A plain record: copying it copies the pointer, not the pixels,
// and it frees nothing. The block at pImgData belongs to whoever called ReadBmp and goes back
// with tk::HeapFree.
#include <cstdint>

#include "toolkit/Bitmap.h"

struct TImgDataInfo {
    std::uint8_t* pImgData = nullptr;  // first byte of the raster; null when nothing is allocated
    std::int32_t Width = 0;            // pixels
    std::int32_t Height = 0;           // pixels
    std::int32_t LineBytes = 0;        // start of one row to the next; a multiple of 4
    std::int32_t BitCount = 0;         // 0, 1, 4, 8, 16, 24 or 32; 0: layout not usable

    void Init() {
        pImgData = nullptr;
        Width = 0;
        Height = 0;
        LineBytes = 0;
        BitCount = 0;
    }
};

// The raster's bits per pixel for a bitmap's pixel format: 0 for a device-dependent or empty
// bitmap and for layouts with other colour masks.
std::int32_t RasterBitCount(tk::TPixelFormat AFormat);
