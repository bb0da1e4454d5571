#pragma once
// Picture reading by extension: the step with which every action (and tamblet-cli) turns a
// chosen file into a bitmap. PictureReaderFor (FaceSDK_Format.h) picks the reader; this
// runs it. False when the extension has no reader (the bitmap is untouched). Otherwise
// true, whatever the reader returned (a missing file leaves the bitmap as it was); errors
// of the reader (not a BMP, JPEG error, a broken PNG, picture too large) propagate. The
// bitmap stands upright: each reader applies the orientation its file stores.
#include <QString>

#include "FaceSDK_Format.h"

namespace tk {
class TBitmap;
}

bool ReadPictureByExtension(const QString& file, tk::TBitmap& bitmap);
