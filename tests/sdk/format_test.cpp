// The similarity text and the extension rule shared by the window and tamblet-cli.
#include <gtest/gtest.h>

#include <QLocale>

#include "sdk/FaceSDK_Format.h"

namespace {
// Pins the default locale for one test and restores it afterwards.
class LocaleScope {
public:
    explicit LocaleScope(const QLocale& l) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};
}  // namespace

TEST(FormatSimilarity, TwoDecimalsWithHalvesAwayFromZero) {
    LocaleScope c(QLocale::c());
    const struct {
        float score;
        const char16_t* text;
    } cases[] = {
        {0.5f, u"相似度：50.00%"},
        {0.03125f, u"相似度：3.13%"},    // 3.125 exactly: away from zero, not to even
        {0.15625f, u"相似度：15.63%"},   // 15.625 exactly
        {0.09375f, u"相似度：9.38%"},
        {0.0f, u"相似度：0.00%"},
        {1.0f, u"相似度：100.00%"},
        {0.8f, u"相似度：80.00%"},       // 0.800000011920929 as a float
        {0.0078125f, u"相似度：0.78%"},  // 0.78125: below the half
        {0.00005f, u"相似度：0.00%"},    // 4.99999987e-05 as a float: just below the half
        {0.99999f, u"相似度：100.00%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatSimilarity(c.score), QString::fromStdU16String(c.text)) << c.score;
}

TEST(FormatSimilarity, UsesTheLocalesDecimalSeparator) {
    LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(FormatSimilarity(0.5f), QStringLiteral(u"相似度：50,00%"));
    EXPECT_EQ(FormatSimilarity(0.03125f), QStringLiteral(u"相似度：3,13%"));
}

TEST(PictureReaderFor, ExtensionDecidesTheReader) {
    const struct {
        const char16_t* file;
        TPictureReader reader;
    } cases[] = {
        {u"a.jpg", TPictureReader::Jpeg},
        {u"/x/y/photo.JPG", TPictureReader::Jpeg},
        {u"photo.Jpeg", TPictureReader::Jpeg},
        {u"p.bmp", TPictureReader::Bmp},
        {u"P.BMP", TPictureReader::Bmp},
        {u"archive.tar.bmp", TPictureReader::Bmp},
        {u"p.png", TPictureReader::Png},
        {u"P.PNG", TPictureReader::Png},
        {u"p.webp", TPictureReader::Webp},
        {u"IMG_0001.HEIC", TPictureReader::Heif},
        {u"p.heif", TPictureReader::Heif},
        {u"scan.tif", TPictureReader::Tiff},
        {u"scan.TIFF", TPictureReader::Tiff},
        {u"p.gif", TPictureReader::None},
        {u"p.hif", TPictureReader::None},
        {u"p.pngx", TPictureReader::None},
        {u"p.jpe", TPictureReader::None},
        {u"p.jpgx", TPictureReader::None},
        {u"noextension", TPictureReader::None},
        {u"", TPictureReader::None},
        {u"dir.jpg/file", TPictureReader::None},   // the last dot belongs to a folder
        {u"c:\\dir.bmp\\file", TPictureReader::None},
        {u"x.bmp:stream", TPictureReader::None},
        {u"file.", TPictureReader::None},
        {u".jpg", TPictureReader::Jpeg},
        {u"p.\u212Apg", TPictureReader::None},    // Kelvin sign: no folding beyond ASCII
        {u"p.bmP", TPictureReader::Bmp},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PictureReaderFor(QString::fromStdU16String(c.file)), c.reader)
            << QString::fromStdU16String(c.file).toStdString();
}
