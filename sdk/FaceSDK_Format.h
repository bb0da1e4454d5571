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
// without regard to ASCII case. ".jpg"/".jpeg" → JPEG, ".bmp" → BMP, anything else none.
// ReadPictureByExtension (PictureByExtension.h) applies the rule.
#include <QString>

enum class TPictureReader { None, Jpeg, Bmp };

QString FormatSimilarity(float score);
TPictureReader PictureReaderFor(const QString& file);
