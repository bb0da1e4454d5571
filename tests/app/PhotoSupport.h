#pragma once
// Photos and expected pictures for the tests that drive the window's actions.
// - FacesDev(name): a photo of the development set (skip the test when the set is absent).
// - Decoded(path): the picture as the window reads it.
// - SamePixels(a, b): both bitmaps show the same colours at every pixel.
#include "sdk/PictureByExtension.h"
#include "toolkit/Bitmap.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <gtest/gtest.h>

inline QString FacesDevDir() { return QStringLiteral(TAMBLET_SHARED_DIR "/faces-dev"); }
inline bool HaveFacesDev() { return QFileInfo::exists(FacesDevDir() + QStringLiteral("/labels.json")); }
inline QString FacesDev(const char* name) { return FacesDevDir() + QLatin1Char('/') + QString::fromLatin1(name); }
inline QString Demo(const char* name) { return QStringLiteral(TAMBLET_DEMO_DIR "/") + QString::fromLatin1(name); }

#define REQUIRE_FACES_DEV()                                                                       \
    do {                                                                                          \
        if (!HaveFacesDev()) GTEST_SKIP() << "development photos not present at " << FacesDevDir().toStdString(); \
    } while (0)

inline tk::TBitmap Decoded(const QString& path) {
    tk::TBitmap bitmap;
    ReadPictureByExtension(path, bitmap);
    return bitmap;
}

inline QImage Rgb(const tk::TBitmap& bitmap) { return bitmap.ToQImage().convertToFormat(QImage::Format_RGB32); }

inline bool SamePixels(const tk::TBitmap& a, const tk::TBitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && Rgb(a) == Rgb(b);
}
