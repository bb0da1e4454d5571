// Photos as people have them, in the window: a demo photo stored turned as a phone stores it
// (each of the eight orientations) and saved in every format shows upright with the upright
// photo's faces; a folder dropped on the gallery is enrolled under a progress dialog that can be
// cancelled; the window repaints while a picture is read and analysed; files named on the
// command line are loaded as if chosen in the dialog.
#include "DropSupport.h"
#include "WindowFixture.h"

#include "app/CommandLine.h"
#include "sdk/FaceSDK_Format.h"
#include "toolkit/PictureWindow.h"
#include "toolkit/bitmap_picture.h"
#include "toolkit/format_fixtures.h"

#include <QMimeDatabase>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

namespace {

using fixtures::PictureOf;

class PictureFormats : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        if (!QFile::exists(Demo("sample1.jpg"))) GTEST_SKIP() << "demo photos missing: run scripts/fetch-models.sh";
        upright = Decoded(Demo("sample1.jpg"));
        ASSERT_EQ(upright.PixelFormat(), tk::pf24bit);
        photo = PictureOf(upright);
    }
    QString Write(const QString& name, const fixtures::Bytes& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path;
    }
    std::vector<TFaceBaseInfo> FacesOf(const tk::TBitmap& bitmap) {
        std::unique_ptr<TFaceBaseInfoList> faces;
        std::unique_ptr<TFaceModels> models;
        Sdk().DRAGfromBmp(bitmap, faces, models);
        std::vector<TFaceBaseInfo> out;
        for (std::int32_t i = 0; i < faces->Count(); ++i) out.push_back(faces->Items(i));
        return out;
    }
    static std::vector<TFaceBaseInfo> List(const TFaceBaseInfoList& l) {
        std::vector<TFaceBaseInfo> out;
        for (std::int32_t i = 0; i < l.Count(); ++i) out.push_back(l.Items(i));
        return out;
    }
    // Same count, same orientation codes, boxes within `px` pixels. A lossy copy may swap faces
    // whose scores are nearly equal, so with px > 0 each face is matched to the nearest wanted one.
    static ::testing::AssertionResult SameFaces(const std::vector<TFaceBaseInfo>& got, const std::vector<TFaceBaseInfo>& want,
                                                int px) {
        if (got.size() != want.size())
            return ::testing::AssertionFailure() << got.size() << " faces instead of " << want.size();
        const auto distance = [](const __tag_rect& a, const __tag_rect& b) {
            return std::max({std::abs(a.left - b.left), std::abs(a.top - b.top), std::abs(a.right - b.right),
                             std::abs(a.bottom - b.bottom)});
        };
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::size_t best = i;
            if (px > 0)
                for (std::size_t j = 0; j < want.size(); ++j)
                    if (distance(got[i].FaceRect, want[j].FaceRect) < distance(got[i].FaceRect, want[best].FaceRect)) best = j;
            const __tag_rect a = got[i].FaceRect, b = want[best].FaceRect;
            if (distance(a, b) > px || got[i].FaceOrient != want[best].FaceOrient)
                return ::testing::AssertionFailure()
                       << "face " << i << ": box " << a.left << "," << a.top << "," << a.right << "," << a.bottom << " orient "
                       << got[i].FaceOrient << " instead of " << b.left << "," << b.top << "," << b.right << "," << b.bottom
                       << " orient " << want[best].FaceOrient;
        }
        return ::testing::AssertionSuccess();
    }

    QTemporaryDir dir;
    tk::TBitmap upright;
    fixtures::Picture photo;
};

// Stored turned in a lossless TIFF, the photo reads back pixel for pixel: the window must show
// exactly the upright photo, with exactly its faces, in the slot and the full-size view.
TEST_F(PictureFormats, APhotoStoredTurnedShowsUprightWithTheUprightFacesInEveryOrientation) {
    const auto want = FacesOf(upright);
    ASSERT_FALSE(want.empty());
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const QString path = Write(QStringLiteral("phone%1.tif").arg(o),
                                   fixtures::EncodeTiff(fixtures::TiffOf(fixtures::StoredFor(o, photo), o)));
        Load(form->btn1, path);
        EXPECT_TRUE(SameFaces(List(Info1()), want, 0));
        EXPECT_TRUE(SamePixels(Shown(form->img1), WithAgeGender(Demo("sample1.jpg"), Info1())));
    }
    // The full-size view of the last one (turned 90° anticlockwise on disk) stands upright too.
    QTest::mouseDClick(form->img1, Qt::LeftButton, {}, form->img1->rect().center());
    const auto views = form->findChildren<tk::TPictureWindow*>();
    ASSERT_EQ(views.size(), 1);
    EXPECT_EQ(views[0]->Picture().size(), QSize(upright.Width(), upright.Height()));
    EXPECT_EQ(views[0]->Picture().convertToFormat(QImage::Format_RGB32), Rgb(Shown(form->img1)));
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

// A phone's JPEG: the pixels stored turned and encoded again, with an EXIF orientation. The
// faces are those of the upright photo within 2 pixels, in the upright frame; the gallery's
// thumbnails are cut from the upright picture.
TEST_F(PictureFormats, APhoneJpegWithAnExifOrientationGivesTheUprightFaces) {
    const auto want = FacesOf(upright);
    for (int o : {3, 6, 8}) {
        SCOPED_TRACE(o);
        const QString path = Write(QStringLiteral("IMG_%1.JPG").arg(o),
                                   fixtures::EncodeJpegWithExif(fixtures::StoredFor(o, photo), fixtures::ExifBlock(o), 95));
        Load(form->btn2, path);
        EXPECT_EQ(Shown(form->img2).Width(), upright.Width());
        EXPECT_TRUE(SameFaces(List(Info2()), want, 2));
        form->Button_ClearLib->Click();
        Load(form->Button_AddLib, path);
        EXPECT_TRUE(SameFaces(List(InfoLib()), want, 2));
    }
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

// The same photo saved by each format's library: the same faces, boxes within 2 pixels.
TEST_F(PictureFormats, EveryFormatGivesTheSameFaces) {
    const auto want = FacesOf(upright);
    const std::pair<QString, fixtures::Bytes> files[] = {
        {QStringLiteral("photo.png"), fixtures::EncodePng(photo)},
        {QStringLiteral("photo.webp"), fixtures::EncodeWebp(photo, true)},
        {QStringLiteral("photo.tiff"), fixtures::EncodeTiff(fixtures::TiffOf(photo))},
        {QStringLiteral("photo.heic"), fixtures::EncodeHeic(photo, 1, 95)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name.toStdString());
        Load(form->Button_Com, Write(name, bytes));
        EXPECT_TRUE(SameFaces(List(InfoSou()), want, 2));
    }
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

// A folder of four photos dropped on the gallery: a progress dialog names the count; cancelled
// while the third is enrolled, the gallery keeps the first three pictures' faces; the window is
// repainted all the while.
TEST_F(PictureFormats, AFolderOnTheGalleryShowsProgressAndCanBeCancelled) {
    QTemporaryDir folder;
    const QString names[] = {QStringLiteral("a1.png"), QStringLiteral("a2.webp"), QStringLiteral("a3.tif"),
                             QStringLiteral("a4.jpg")};
    const fixtures::Picture small = PictureOf(Decoded(Demo("sample3.jpg")));
    const auto perPicture = FacesOf(Decoded(Demo("sample3.jpg")));
    ASSERT_FALSE(perPicture.empty());
    ASSERT_LE(3 * perPicture.size(), 9u);
    for (const QString& n : names) {
        const fixtures::Bytes bytes = n.endsWith(QLatin1String(".png"))    ? fixtures::EncodePng(small)
                                      : n.endsWith(QLatin1String(".webp")) ? fixtures::EncodeWebp(small, true)
                                      : n.endsWith(QLatin1String(".tif"))  ? fixtures::EncodeTiff(fixtures::TiffOf(small))
                                                                           : fixtures::EncodeJpegWithExif(small, {}, 95);
        QFile f(folder.filePath(n));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    }

    QStringList labels;
    bool cancelled = false;
    PaintCounter paints(form.get());
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        form->update();
        auto* progress = form->findChild<QProgressDialog*>(QStringLiteral("EnrolProgress"));
        if (!progress || !progress->isVisible()) return;
        if (labels.isEmpty() || labels.back() != progress->labelText()) labels << progress->labelText();
        if (progress->value() == 2 && !cancelled) {
            cancelled = true;
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
        }
    });
    watch.start();
    ASSERT_TRUE(DropFiles(form->Panel_Right, {folder.path()}));
    watch.stop();

    ASSERT_TRUE(cancelled) << "the dialog was never seen at the third picture";
    ASSERT_GE(labels.size(), 3);
    EXPECT_EQ(labels[0], QStringLiteral("正在读入人像库：第 1 张，共 4 张\na1.png"));
    EXPECT_EQ(labels[2], QStringLiteral("正在读入人像库：第 3 张，共 4 张\na3.tif"));
    EXPECT_EQ(InfoLib().Count(), static_cast<std::int32_t>(3 * perPicture.size())) << "the third finishes, the fourth never starts";
    const auto enrolled = List(InfoLib());
    EXPECT_TRUE(SameFaces({enrolled.begin(), enrolled.begin() + std::ptrdiff_t(perPicture.size())}, perPicture, 0));
    EXPECT_GE(paints.paints, 3) << "the window is painted while the pictures are enrolled";
    EXPECT_EQ(form->findChild<QProgressDialog*>(QStringLiteral("EnrolProgress")), nullptr) << "the dialog is gone";
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

// While one large picture is read and analysed the window still paints, and drops wait.
TEST_F(PictureFormats, TheWindowRepaintsWhileAPictureIsReadAndAnalysed) {
    // The photo four times over in a PNG: a few hundred milliseconds of reading and analysis.
    fixtures::Picture big{photo.Width * 2, photo.Height * 2, 3, fixtures::Bytes(photo.Pixels.size() * 4)};
    for (int y = 0; y < big.Height; ++y)
        for (int x = 0; x < big.Width; ++x) std::memcpy(big.At(x, y), photo.At(x % photo.Width, y % photo.Height), 3);
    const QString path = Write(QStringLiteral("big.png"), fixtures::EncodePng(big));
    PaintCounter paints(form.get());
    int ticks = 0;
    bool dragRefused = false;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        form->update();
        const auto data = FilesData({Demo("sample2.jpg")});
        if (!Enter(form->img2, *data)) dragRefused = true;
        QDragLeaveEvent leave;
        QApplication::sendEvent(form->img2, &leave);
    });
    tick.start();
    Load(form->btn1, path);
    tick.stop();
    EXPECT_GT(Info1().Count(), 0);
    EXPECT_GE(ticks, 2) << "timers ran during the action";
    EXPECT_GE(paints.paints, 2);
    EXPECT_TRUE(dragRefused) << "a drag during the action is refused";
    EXPECT_TRUE(form->img2->Picture()->Empty());
    const auto data = FilesData({Demo("sample2.jpg")});
    EXPECT_TRUE(Enter(form->img2, *data)) << "and taken again afterwards";
    QDragLeaveEvent leave;
    QApplication::sendEvent(form->img2, &leave);
}

TEST_F(PictureFormats, FilesOnTheCommandLineAreLoadedIntoBothSlots) {
    const QString second = Write(QStringLiteral("second.png"), fixtures::EncodePng(PictureOf(Decoded(Demo("sample2.jpg")))));
    TMainForm started;
    started.OpenAtStart({Demo("sample1.jpg"), second, Demo("sample3.jpg")});
    started.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&started));
    auto& info1 = *TMainFormTestAccess::Info1(started);
    auto& info2 = *TMainFormTestAccess::Info2(started);
    QTRY_VERIFY_WITH_TIMEOUT(info1.Count() > 0 && info2.Count() > 0, 30000);
    EXPECT_TRUE(SamePixels(Shown(started.img1), WithAgeGender(Demo("sample1.jpg"), info1)));
    EXPECT_TRUE(SamePixels(Shown(started.img2), WithAgeGender(second, info2)));
    EXPECT_NE(started.lbl1->text(), QStringLiteral("相似度：0.0%")) << "compared as after two loads";
    EXPECT_TRUE(started.Image_Com->Picture()->Empty()) << "a third file is left";
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

// The menu entry lets a file manager open every picture the readers take, and passes the files.
TEST(DesktopEntry, ItTakesFilesOfEveryMimeTypeTheReadersRead) {
    QFile entry(QStringLiteral(TAMBLET_BIN_DIR "/../share/applications/Tamblet.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly)) << "built by app/";
    QStringList mimeTypes;
    QString exec;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("MimeType=")) mimeTypes = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        if (line.startsWith("Exec=")) exec = QString::fromUtf8(line.mid(5));
    }
    EXPECT_EQ(exec, QStringLiteral("Tamblet %F"));
    const QMimeDatabase mimes;
    for (const TPictureExtension& e : kPictureExtensions) {
        const QMimeType type = mimes.mimeTypeForFile(QStringLiteral("x") + QString::fromLatin1(e.Extension), QMimeDatabase::MatchExtension);
        EXPECT_TRUE(mimeTypes.contains(type.name())) << e.Extension << " is " << type.name().toStdString();
    }
}

TEST(CommandLine, OperandsAreTheFilesLanguageAndUnknownOptionsAreNot) {
    const auto args = [](std::initializer_list<const char*> words) {
        QStringList l{QStringLiteral("Tamblet")};
        for (const char* w : words) l << QString::fromUtf8(w);
        return l;
    };
    EXPECT_EQ(PictureArguments(args({})), QStringList());
    EXPECT_EQ(PictureArguments(args({"a.jpg"})), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(PictureArguments(args({"--lang", "en", "/p/a b.png", "c.heic"})),
              (QStringList{QStringLiteral("/p/a b.png"), QStringLiteral("c.heic")}));
    EXPECT_EQ(PictureArguments(args({"--lang=en", "x.tif", "--verbose"})), QStringList{QStringLiteral("x.tif")});
    EXPECT_EQ(PictureArguments(args({"--", "--lang", "-odd.jpg"})),
              (QStringList{QStringLiteral("--lang"), QStringLiteral("-odd.jpg")}));
    EXPECT_EQ(PictureArguments(args({"-", "--lang"})), QStringList{QStringLiteral("-")});
}

}  // namespace
