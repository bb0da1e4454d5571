/*
 * Runs the TFaceSDK reader that matches the kind PictureReaderFor picks from the file name,
 * letting that reader fill the caller's bitmap directly.
 */
#include "PictureByExtension.h"

#include "FaceSDK.h"

bool ReadPictureByExtension(const QString& file, tk::TBitmap& bitmap) {
    switch (PictureReaderFor(file)) {
        case TPictureReader::Jpeg: TFaceSDK::ReadJpegFile(file, bitmap); return true;
        case TPictureReader::Bmp: TFaceSDK::ReadBmpFile(file, bitmap); return true;
        case TPictureReader::Png: TFaceSDK::ReadPngFile(file, bitmap); return true;
        case TPictureReader::Webp: TFaceSDK::ReadWebpFile(file, bitmap); return true;
        case TPictureReader::Heif: TFaceSDK::ReadHeifFile(file, bitmap); return true;
        case TPictureReader::Tiff: TFaceSDK::ReadTiffFile(file, bitmap); return true;
        // No reader has run on this path, so the caller's bitmap keeps its content.
        case TPictureReader::None: break;
    }
    return false;
}
