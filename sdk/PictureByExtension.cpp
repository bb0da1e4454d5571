#include "PictureByExtension.h"

#include "ArcFaceSDK.h"

bool ReadPictureByExtension(const QString& file, tk::TBitmap& bitmap) {
    switch (PictureReaderFor(file)) {
        case TPictureReader::Jpeg: TArcFaceSDK::ReadJpegFile(file, bitmap); return true;
        case TPictureReader::Bmp: TArcFaceSDK::ReadBmpFile(file, bitmap); return true;
        case TPictureReader::None: break;
    }
    return false;
}
