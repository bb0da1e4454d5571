#include "FaceSDK_Format.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <QCoreApplication>
#include <QLocale>

QString FormatSimilarity(float score) {
    // score × 100 with two decimals is score × 10000 rounded to an integer. A float times
    // 10000 is exact in double (24 + 14 bits), so the rounding sees the true value and
    // std::llround rounds halves away from zero (0.03125 → 312.5 → 313 → 3.13).
    // %1: the percentage, already formatted.
    const QString form = QCoreApplication::translate("FaceSDK", "相似度：%1%");
    const double hundredths = static_cast<double>(score) * 10000.0;
    if (!std::isfinite(hundredths)) return form.arg(static_cast<double>(score) * 100.0);
    const long long n = std::llround(hundredths);
    const long long whole = std::llabs(n) / 100;
    const long long frac = std::llabs(n) % 100;
    const QLocale locale;
    QString text = QString::number(whole) + locale.decimalPoint() +
                   QStringLiteral("%1").arg(frac, 2, 10, QLatin1Char('0'));
    if (n < 0) text.prepend(QLatin1Char('-'));
    return form.arg(text);
}

TPictureReader PictureReaderFor(const QString& file) {
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    if (dot < 0) return TPictureReader::None;
    const QString ext = file.mid(dot);
    if (ext.contains(QLatin1Char('\\')) || ext.contains(QLatin1Char(':'))) return TPictureReader::None;
    // ASCII case folding only: compare letter by letter.
    auto equalsAscii = [&](const char* literal) {
        qsizetype i = 0;
        for (; literal[i]; ++i) {
            if (i >= ext.size()) return false;
            char16_t c = ext[i].unicode();
            if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != static_cast<char16_t>(literal[i])) return false;
        }
        return i == ext.size();
    };
    for (const TPictureExtension& e : kPictureExtensions)
        if (equalsAscii(e.Extension)) return e.Reader;
    return TPictureReader::None;
}

QStringList PictureFilePatterns() {
    QStringList patterns;
    for (const TPictureExtension& e : kPictureExtensions)
        patterns << QLatin1Char('*') + QString::fromLatin1(e.Extension);
    return patterns;
}
