// Files dropped on the window: a photo on a picture place runs that place's action as a file
// chosen in the dialog would; files and folders on the gallery are enrolled in turn; several
// files on a picture place are refused with one message; what the drag cursor is told.
#include "DropSupport.h"
#include "WindowFixture.h"

#include "sdk/FaceSDK_Format.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

const QString kOneFileMessage = QStringLiteral("此处只能放入一个图片文件。");

class Drops : public WindowFixture {
protected:
    // The faces the window finds in a picture, from a fresh run of the pipeline.
    std::vector<TFaceBaseInfo> FacesOf(const QString& path) {
        std::unique_ptr<TFaceBaseInfoList> faces;
        std::unique_ptr<TFaceModels> models;
        Sdk().DRAGfromBmp(Decoded(path), faces, models);
        std::vector<TFaceBaseInfo> out;
        for (std::int32_t i = 0; i < faces->Count(); ++i) out.push_back(faces->Items(i));
        return out;
    }
    static bool SameBox(const TFaceBaseInfo& a, const TFaceBaseInfo& b) {
        return a.FaceRect.left == b.FaceRect.left && a.FaceRect.top == b.FaceRect.top &&
               a.FaceRect.right == b.FaceRect.right && a.FaceRect.bottom == b.FaceRect.bottom;
    }
};

TEST_F(Drops, APhotoDroppedOnSlotTwoIsLoadedAsIfChosenInTheDialog) {
    const QString photo = Demo("sample1.jpg");
    const int dialogs = tk::TOpenDialog::ExecuteCount();
    ASSERT_TRUE(DropFiles(form->img2, {photo}));
    EXPECT_EQ(tk::TOpenDialog::ExecuteCount(), dialogs) << "a drop must not open the dialog";
    ASSERT_GT(Info2().Count(), 0);
    EXPECT_EQ(Models2().Count(), Info2().Count());
    EXPECT_TRUE(SamePixels(Shown(form->img2), WithAgeGender(photo, Info2())));
    EXPECT_TRUE(form->img1->Picture()->Empty());
    EXPECT_EQ(form->lbl1->text(), QStringLiteral("相似度：0.0%"));

    // A second photo dropped on slot 1 compares the two, slot 1 first.
    ASSERT_TRUE(DropFiles(form->img1, {Demo("sample2.jpg")}));
    ASSERT_GT(Models1().Count(), 0);
    EXPECT_EQ(form->lbl1->text(), FormatSimilarity(Sdk().MatchFace(Models1().Items(0).Model, Models2().Items(0).Model)));
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Drops, EachPicturePlaceRunsItsOwnAction) {
    const QString photo = Demo("sample3.jpg");
    struct Place {
        const char* name;
        tk::TImage* image;
        TFaceBaseInfoList& faces;
    };
    const Place places[] = {{"img1", form->img1, Info1()}, {"img2", form->img2, Info2()}, {"Image_Com", form->Image_Com, InfoSou()}};
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        ASSERT_TRUE(DropFiles(place.image, {photo}));
        ASSERT_GT(place.faces.Count(), 0);
        // With an empty gallery the identification picture is annotated as a slot picture is.
        EXPECT_TRUE(SamePixels(Shown(place.image), WithAgeGender(photo, place.faces)));
    }
    EXPECT_EQ(InfoLib().Count(), 0);
}

TEST_F(Drops, TheExtensionRuleAndReaderErrorsAreTheDialogs) {
    QTemporaryDir dir;
    const QString notes = dir.filePath(QStringLiteral("notes.txt"));
    const QString broken = dir.filePath(QStringLiteral("broken.jpg"));
    for (const QString& path : {notes, broken}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    ASSERT_TRUE(DropFiles(form->img1, {Demo("sample1.jpg")}));
    ASSERT_GT(Info1().Count(), 0);
    const tk::TBitmap before = Shown(form->img1);

    // No reader: the slot's faces are emptied, the picture stays, nothing is said.
    ASSERT_TRUE(DropFiles(form->img1, {notes}));
    EXPECT_EQ(Info1().Count(), 0);
    EXPECT_TRUE(SamePixels(Shown(form->img1), before));
    EXPECT_TRUE(errors->texts.isEmpty());

    // A file the reader rejects: the same error text as when it is chosen in the dialog.
    Load(form->btn2, broken);
    ASSERT_EQ(errors->texts.size(), 1);
    ASSERT_TRUE(DropFiles(form->img2, {broken}));
    ASSERT_EQ(errors->texts.size(), 2);
    EXPECT_EQ(errors->texts[1], errors->texts[0]);
    EXPECT_NE(errors->texts[0], kOneFileMessage);
}

TEST_F(Drops, SeveralFilesOrAFolderOnAPicturePlaceShowOneMessageAndChangeNothing) {
    ASSERT_TRUE(DropFiles(form->img1, {Demo("sample1.jpg")}));
    const int faces = Info1().Count();
    const tk::TBitmap before = Shown(form->img1);
    QTemporaryDir dir;
    struct Case {
        const char* what;
        QWidget* place;
        QStringList paths;
    };
    const Case cases[] = {
        {"two photos on slot 1", form->img1, {Demo("sample2.jpg"), Demo("sample3.jpg")}},
        {"a folder on slot 2", form->img2, {dir.path()}},
        {"two photos on the identification picture", form->Image_Com, {Demo("sample2.jpg"), Demo("sample4.jpg")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errors->texts.clear();
        EXPECT_TRUE(DropFiles(c.place, c.paths));
        EXPECT_EQ(errors->texts, QStringList{kOneFileMessage});
    }
    EXPECT_EQ(Info1().Count(), faces);
    EXPECT_TRUE(SamePixels(Shown(form->img1), before));
    EXPECT_TRUE(form->img2->Picture()->Empty());
    EXPECT_TRUE(form->Image_Com->Picture()->Empty());
    EXPECT_EQ(Info2().Count(), 0);
    EXPECT_EQ(InfoSou().Count(), 0);
}

TEST_F(Drops, FilesAndFoldersDroppedOnTheGalleryAreEnrolledInTurn) {
    // One photo dropped on a name field enrols it (and types nothing into the field); one on a
    // thumbnail reaches the gallery around it.
    const QString first = Demo("sample5.jpg");
    const auto firstFaces = FacesOf(first);
    ASSERT_FALSE(firstFaces.empty());
    ASSERT_TRUE(DropFiles(NameField(3), {first}));
    ASSERT_EQ(InfoLib().Count(), static_cast<std::int32_t>(firstFaces.size()));
    EXPECT_EQ(NameField(3)->Text(), QStringLiteral("隔壁王"));
    EXPECT_FALSE(Thumb(1)->Picture()->Empty());
    ASSERT_TRUE(DropFiles(Thumb(9), {first}));
    EXPECT_EQ(InfoLib().Count(), static_cast<std::int32_t>(2 * firstFaces.size()));
    form->Button_ClearLib->Click();

    // A folder: its picture files by name (numbers by value), the rest left out.
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::copy(Demo("sample1.jpg"), dir.filePath(QStringLiteral("p10.jpg"))));
    ASSERT_TRUE(QFile::copy(Demo("sample6.jpg"), dir.filePath(QStringLiteral("p2.JPG"))));
    QFile(dir.filePath(QStringLiteral("readme.txt"))).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    ASSERT_TRUE(QFile::copy(Demo("sample4.jpg"), dir.filePath(QStringLiteral("sub/p1.jpg"))));
    std::vector<TFaceBaseInfo> expected = FacesOf(Demo("sample6.jpg"));
    for (const auto& f : FacesOf(Demo("sample1.jpg"))) expected.push_back(f);
    ASSERT_LE(expected.size(), 9u) << "the demo photos must fit the gallery for this case";

    ASSERT_TRUE(DropFiles(form->Panel_Right, {dir.path()}));
    ASSERT_EQ(InfoLib().Count(), static_cast<std::int32_t>(expected.size()));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameBox(InfoLib().Items(static_cast<std::int32_t>(i)), expected[i]))
            << i << ": " << InfoLib().Items(static_cast<std::int32_t>(i)).FaceRect.left << "," << InfoLib().Items(static_cast<std::int32_t>(i)).FaceRect.top
            << " expected " << expected[i].FaceRect.left << "," << expected[i].FaceRect.top;
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();

    // Several files: one the reader rejects is reported at the end, the others are enrolled.
    form->Button_ClearLib->Click();
    const QString broken = dir.filePath(QStringLiteral("broken.bmp"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("BM not really");
    }
    ASSERT_TRUE(DropFiles(form->Panel_Right, {broken, first}));
    EXPECT_EQ(InfoLib().Count(), static_cast<std::int32_t>(firstFaces.size()));
    ASSERT_EQ(errors->texts.size(), 1);
    EXPECT_TRUE(errors->texts[0].contains(QStringLiteral("broken.bmp"))) << errors->texts[0].toStdString();
}

TEST_F(Drops, TheDragIsTakenOnlyWhereItCanBeDropped) {
    const auto photo = FilesData({Demo("sample1.jpg")});
    const auto twoPhotos = FilesData({Demo("sample1.jpg"), Demo("sample2.jpg")});
    const auto text = TextData(QStringLiteral("王五"));
    auto web = std::make_unique<QMimeData>();
    web->setUrls({QUrl(QStringLiteral("https://example.org/a.jpg"))});
    struct Case {
        const char* what;
        QWidget* place;
        const QMimeData& data;
        bool accepted;
    };
    const Case cases[] = {
        {"photo on slot 1", form->img1, *photo, true},
        {"photo on slot 2", form->img2, *photo, true},
        {"photo on the identification picture", form->Image_Com, *photo, true},
        {"photo on the gallery", form->Panel_Right, *photo, true},
        {"photo on a thumbnail", Thumb(5), *photo, true},
        {"photo on the enrol button", form->Button_AddLib, *photo, true},
        {"photo on the slot's button", form->btn1, *photo, false},
        {"photo on a name field", NameField(5), *photo, true},
        {"two photos on the gallery", form->Panel_Right, *twoPhotos, true},
        {"text on slot 1", form->img1, *text, false},
        {"web address on slot 2", form->img2, *web, false},
        {"text on the gallery", form->Panel_Right, *text, false},
        {"text on a name field (typed in, as ever)", NameField(5), *text, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DragAnswer answer = DragOver(c.place, c.data);
        EXPECT_EQ(answer.accepted, c.accepted);
        if (c.accepted && &c.data != text.get()) {
            EXPECT_EQ(answer.action, Qt::CopyAction);
        }
    }
    // Refused data dropped anyway changes nothing.
    EXPECT_FALSE(DropOn(form->img1, *text));
    FinishDrop();
    EXPECT_TRUE(form->img1->Picture()->Empty());
    EXPECT_TRUE(errors->texts.isEmpty());
}

}  // namespace
