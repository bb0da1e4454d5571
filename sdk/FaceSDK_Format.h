#pragma once
// Texts and rules that the window and tamblet-cli share.
//
// FormatSimilarity(score): "相似度：" + score × 100 in fixed notation with exactly two
// decimals, halves rounded away from zero, the decimal separator of the user's locale
// (QLocale()), then "%". 0.5 → "相似度：50.00%", 0.03125 → "相似度：3.13%". The form around the
// number comes from the application's translation ("FaceSDK" context) when one is installed.
//
// PictureReaderFor(file): which reader a picture file goes to, by its extension: the text
// from the last "." to the end, provided neither "\" nor ":" follows that dot; compared
// without regard to ASCII case, against the table kPictureExtensions: ".jpg"/".jpeg" → JPEG,
// ".bmp" → BMP, ".png" → PNG, ".webp" → WebP, ".heic"/".heif" → HEIF, ".tif"/".tiff" → TIFF,
// anything else none. ReadPictureByExtension (PictureByExtension.h) applies the rule; the open
// dialog's filter, the drops, tamblet-cli's folder scans and the menu entry's MIME types all
// follow the same table.
// PictureFilePatterns(): "*.jpg", "*.jpeg", … one per extension of the table, in its order.
#include <QString>
#include <QStringList>

enum class TPictureReader { None, Jpeg, Bmp, Png, Webp, Heif, Tiff };

struct TPictureExtension {
    const char* Extension;  // with its dot, lower case
    TPictureReader Reader;
};

inline constexpr TPictureExtension kPictureExtensions[] = {
    {".jpg", TPictureReader::Jpeg},  {".jpeg", TPictureReader::Jpeg}, {".bmp", TPictureReader::Bmp},
    {".png", TPictureReader::Png},   {".webp", TPictureReader::Webp}, {".heic", TPictureReader::Heif},
    {".heif", TPictureReader::Heif}, {".tif", TPictureReader::Tiff},  {".tiff", TPictureReader::Tiff},
};

QString FormatSimilarity(float score);
TPictureReader PictureReaderFor(const QString& file);
QStringList PictureFilePatterns();
