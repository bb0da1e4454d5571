// Picture input: the file readers and the bitmap-to-raster copy.
#include <QFile>

#include "sdk/FaceSDK.h"
#include "sdk/FaceSDK_Raster.h"
#include "toolkit/Bitmap.h"
#include "toolkit/BmpReader.h"
#include "toolkit/HeifReader.h"
#include "toolkit/JpegImage.h"
#include "toolkit/PictureFile.h"
#include "toolkit/PngReader.h"
#include "toolkit/TiffReader.h"
#include "toolkit/WebpReader.h"
#include "toolkit/TrackedHeap.h"

namespace {

// QFile::encodeName gives the bytes Qt itself uses for file names, so a name with non-ASCII
// letters reaches the toolkit readers as the same file that Qt would open.
std::filesystem::path ToPath(const QString& AFileName) {
    return std::filesystem::path(QFile::encodeName(AFileName).toStdString());
}

// A reader of the toolkit's kind (path, bitmap), run when a file exists at the path.
bool ReadIfPresent(const QString& AFileName, tk::TBitmap& ABitmap,
                   void (*ALoad)(const std::filesystem::path&, tk::TBitmap&)) {
    // False means that no file was found and ABitmap was left untouched. ALoad returns nothing, so
    // true says only that the load ran and came back.
    const auto path = ToPath(AFileName);
    if (!tk::PictureFileExists(path)) return false;
    ALoad(path, ABitmap);
    return true;
}

}  // namespace

std::int32_t RasterBitCount(tk::TPixelFormat AFormat) {
    switch (AFormat) {
        case tk::pf1bit: return 1;
        case tk::pf4bit: return 4;
        case tk::pf8bit: return 8;
        // A 5-5-5 pixel also fills two bytes, so both formats report 16. DRAGfromBmp tells them
        // apart later through Rgb555.
        case tk::pf15bit:
        case tk::pf16bit: return 16;
        case tk::pf24bit: return 24;
        case tk::pf32bit: return 32;
        case tk::pfDevice:
        case tk::pfCustom: return 0;
    }
    // Reached only by a value outside the enumerators above; it counts as unusable, like pfDevice.
    return 0;
}

bool TFaceSDK::ReadBmp(const tk::TBitmap& ABitmap, TImgDataInfo& AImgDataInfo) {
    // Init() overwrites pImgData without freeing it, so a descriptor that still owns a block must
    // be released before it is passed in. After the early return below the pointer is null.
    AImgDataInfo.Init();
    AImgDataInfo.Width = ABitmap.Width();
    AImgDataInfo.Height = ABitmap.Height();
    AImgDataInfo.BitCount = RasterBitCount(ABitmap.PixelFormat());
    if (AImgDataInfo.BitCount == 0) return false;
    // Trunc((Width * BitCount / 8 + 3) / 4) * 4: the trailing partial byte of a 1- or 4-bit row
    // is not counted. Widths are limited (PictureLimits.h), so the product fits 32 bits.
    const std::int64_t product = std::int64_t(AImgDataInfo.Width) * AImgDataInfo.BitCount;
    // Adding 24 before dividing by 32 gives the same result in whole numbers. Three 24-bit pixels:
    // 72 + 24 = 96, 96 / 32 * 4 = 12 bytes for 9 used. Thirty-three 1-bit pixels: 57 / 32 * 4 = 4
    // bytes, so the last pixel has no byte in the row.
    AImgDataInfo.LineBytes = static_cast<std::int32_t>((product + 24) / 32 * 4);
    const std::size_t size = static_cast<std::size_t>(AImgDataInfo.LineBytes) * AImgDataInfo.Height;
    AImgDataInfo.pImgData = static_cast<std::uint8_t*>(tk::HeapAllocZeroed(size));
    // When the copy yields nothing the result is false but the block stays in AImgDataInfo, and
    // the caller still has to free it.
    return ABitmap.CopyPixels(AImgDataInfo.pImgData, size, AImgDataInfo.LineBytes) > 0;
}

bool TFaceSDK::ReadBmpFile(const QString& AFileName, tk::TBitmap& ABitmap) {
    return ReadIfPresent(AFileName, ABitmap, tk::LoadBmpFile);
}

bool TFaceSDK::ReadPngFile(const QString& AFileName, tk::TBitmap& ABitmap) {
    return ReadIfPresent(AFileName, ABitmap, tk::LoadPngFile);
}

bool TFaceSDK::ReadWebpFile(const QString& AFileName, tk::TBitmap& ABitmap) {
    return ReadIfPresent(AFileName, ABitmap, tk::LoadWebpFile);
}

bool TFaceSDK::ReadHeifFile(const QString& AFileName, tk::TBitmap& ABitmap) {
    return ReadIfPresent(AFileName, ABitmap, tk::LoadHeifFile);
}

bool TFaceSDK::ReadTiffFile(const QString& AFileName, tk::TBitmap& ABitmap) {
    return ReadIfPresent(AFileName, ABitmap, tk::LoadTiffFile);
}

bool TFaceSDK::ReadJpegFile(const QString& AFileName, tk::TBitmap& ABitmap) {
    const auto path = ToPath(AFileName);
    if (!tk::PictureFileExists(path)) return false;
    // The JPEG decoder loads into an object of its own, which does not fit the function pointer of
    // ReadIfPresent. The finished bitmap is then moved out of that local object.
    tk::TJpegImage jpeg;
    jpeg.LoadFromFile(path);
    ABitmap.Assign(std::move(jpeg.Bitmap()));
    return true;
}
