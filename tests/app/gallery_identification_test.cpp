// The face gallery (enrolment with thumbnails, clearing, capacity) and identification against
// it (names at drawing time, several matches, entries without a name field, empty gallery).
#include "WindowFixture.h"

#include <QPainter>
#include <QTemporaryDir>

namespace {

class Gallery : public WindowFixture {
protected:
    // The thumbnail that enrolment cuts for a face of the picture at path.
    static tk::TBitmap ThumbnailOf(const QString& path, const TFaceBaseInfo& face) {
        const tk::TBitmap picture = Decoded(path);
        tk::TBitmap thumb;
        thumb.SetWidth(50);
        thumb.SetHeight(50);
        const __tag_rect r = face.FaceRect;
        thumb.Canvas().CopyRect(tk::TRect{0, 0, 50, 50}, picture.Canvas(), tk::TRect{r.left, r.top, r.right, r.bottom});
        return thumb;
    }
    // The identification picture with one compare annotation per (face, text) in drawing order.
    tk::TBitmap WithNames(const QString& path, const std::vector<std::pair<int, std::u16string>>& labels) {
        tk::TBitmap expected = Decoded(path);
        for (const auto& [face, text] : labels)
            TFaceSDK::DrawFaceRectCompare(expected.Canvas(), face + 1, text, InfoSou().Items(face), 0xFF0000, 1, true, 0);
        return expected;
    }
    bool AllThumbnailsEmpty() {
        for (int n = 1; n <= 9; ++n)
            if (!Thumb(n)->Picture()->Empty()) return false;
        return true;
    }
};

TEST_F(Gallery, EnrolmentAppendsFacesAndCutsTheirThumbnailsInOrder) {
    REQUIRE_FACES_DEV();
    const QImage emptyThumb = Thumb(1)->grab().toImage();
    Load(form->Button_AddLib, FacesDev("couple.jpg"));
    ASSERT_EQ(InfoLib().Count(), 2);
    EXPECT_EQ(ModelsLib().Count(), 2);
    for (int n = 1; n <= 2; ++n) {
        const tk::TBitmap thumb = Shown(Thumb(n));
        EXPECT_EQ(thumb.Width(), 50);
        EXPECT_EQ(thumb.Height(), 50);
        EXPECT_TRUE(SamePixels(thumb, ThumbnailOf(FacesDev("couple.jpg"), InfoLib().Items(n - 1)))) << n;
    }
    EXPECT_FALSE(SamePixels(Shown(Thumb(1)), Shown(Thumb(2))));
    EXPECT_NE(Thumb(1)->grab().toImage(), emptyThumb);  // the control paints its thumbnail
    EXPECT_TRUE(Thumb(3)->Picture()->Empty());

    Load(form->Button_AddLib, FacesDev("img10.jpg"));
    ASSERT_EQ(InfoLib().Count(), 3);
    EXPECT_TRUE(SamePixels(Shown(Thumb(3)), ThumbnailOf(FacesDev("img10.jpg"), InfoLib().Items(2))));
    EXPECT_TRUE(SamePixels(Shown(Thumb(1)), ThumbnailOf(FacesDev("couple.jpg"), InfoLib().Items(0))));

    // A picture without faces, a cancelled dialog and a file without reader append nothing.
    QTemporaryDir dir;
    QImage blank(120, 90, QImage::Format_RGB888);
    blank.fill(Qt::white);
    ASSERT_TRUE(blank.save(dir.filePath(QStringLiteral("blank.bmp")), "BMP"));
    Load(form->Button_AddLib, dir.filePath(QStringLiteral("blank.bmp")));
    Click(form->Button_AddLib, {std::nullopt});
    Load(form->Button_AddLib, dir.filePath(QStringLiteral("blank.gif")));
    EXPECT_EQ(InfoLib().Count(), 3);
    EXPECT_TRUE(Thumb(4)->Picture()->Empty());
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Gallery, ClearingEmptiesGalleryAndThumbnailsButKeepsTheNames) {
    REQUIRE_FACES_DEV();
    NameField(1)->SetText(QStringLiteral("王五"));
    Load(form->Button_AddLib, FacesDev("couple.jpg"));
    ASSERT_FALSE(Thumb(1)->Picture()->Empty());
    Click(form->Button_ClearLib);
    EXPECT_EQ(InfoLib().Count(), 0);
    EXPECT_EQ(ModelsLib().Count(), 0);
    EXPECT_TRUE(AllThumbnailsEmpty());
    EXPECT_EQ(NameField(1)->Text(), QStringLiteral("王五"));
    EXPECT_EQ(NameField(2)->Text(), QStringLiteral("李四"));
    Click(form->Button_ClearLib);  // an empty gallery: nothing to see
    EXPECT_TRUE(AllThumbnailsEmpty());
}

// Eight single faces, then a picture of three: entries 8, 9 and 10, only the first with a
// thumbnail; identification names entries without a name field by the face's number; the next
// enrolment clears first, even when its dialog is then cancelled.
TEST_F(Gallery, EightPlusThreeEntriesThenTheNextEnrolmentClearsTheFullGallery) {
    REQUIRE_FACES_DEV();
    // Eight people, none of them among the three below.
    const char* singles[] = {"img10.jpg", "img29.jpg", "img14.jpg", "img21.jpg",
                             "img25.jpg", "img50.jpg", "img12.jpg", "img61.jpg"};
    for (const char* photo : singles) Load(form->Button_AddLib, FacesDev(photo));
    ASSERT_EQ(InfoLib().Count(), 8);
    ASSERT_EQ(ModelsLib().Count(), 8);

    // Three faces side by side in one picture: Katy Perry, George Clooney, and a third person.
    QTemporaryDir dir;
    const QString trio = dir.filePath(QStringLiteral("trio.bmp"));
    {
        const char* faces[] = {"img46.jpg", "img39.jpg", "img18.jpg"};
        QImage canvas(3 * 400, 500, QImage::Format_RGB888);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        for (int i = 0; i < 3; ++i) {
            const QImage photo = QImage(FacesDev(faces[i])).scaled(400, 500, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(i * 400 + (400 - photo.width()) / 2, (500 - photo.height()) / 2, photo);
        }
        painter.end();
        ASSERT_TRUE(canvas.save(trio, "BMP"));
    }
    Load(form->Button_AddLib, trio);
    ASSERT_EQ(InfoLib().Count(), 11);
    ASSERT_EQ(ModelsLib().Count(), 11);
    EXPECT_TRUE(SamePixels(Shown(Thumb(9)), ThumbnailOf(trio, InfoLib().Items(8))));
    EXPECT_TRUE(SamePixels(Shown(Thumb(1)), ThumbnailOf(FacesDev(singles[0]), InfoLib().Items(0))));

    // Another photo of each trio person matches exactly its entry: entry 8 is named by Edit9,
    // entries 9 and 10 have no name field and are labelled with the face's number.
    const char* otherPhotos[] = {"img45.jpg", "img38.jpg", "img67.jpg"};  // by column of the trio
    for (int entry = 8; entry <= 10; ++entry) {
        const __tag_rect r = InfoLib().Items(entry).FaceRect;
        const int column = (r.left + r.right) / 2 / 400;
        SCOPED_TRACE(otherPhotos[column]);
        const QString photo = FacesDev(otherPhotos[column]);
        Load(form->Button_Com, photo);
        ASSERT_EQ(InfoSou().Count(), 1);
        std::vector<int> matched;
        for (int j = 0; j < InfoLib().Count(); ++j)
            if (Sdk().MatchFace(ModelsSou().Items(0).Model, ModelsLib().Items(j).Model) > 0.8) matched.push_back(j);
        EXPECT_EQ(matched, std::vector<int>{entry});
        EXPECT_TRUE(SamePixels(Shown(form->Image_Com), WithNames(photo, {{0, entry == 8 ? u"社会人" : u""}})));
    }

    Click(form->Button_AddLib, {std::nullopt});
    EXPECT_EQ(InfoLib().Count(), 0);
    EXPECT_EQ(ModelsLib().Count(), 0);
    EXPECT_TRUE(AllThumbnailsEmpty());
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

class Identification : public Gallery {};

TEST_F(Identification, EmptyGalleryLabelsAgeAndGenderAsASlotPicture) {
    REQUIRE_FACES_DEV();
    Load(form->Button_Com, FacesDev("couple.jpg"));
    ASSERT_EQ(InfoSou().Count(), 2);
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), WithAgeGender(FacesDev("couple.jpg"), InfoSou())));
}

TEST_F(Identification, AnEnrolledPersonIsNamedInAnotherPhotoAndAStrangerIsNot) {
    REQUIRE_FACES_DEV();
    Load(form->Button_AddLib, FacesDev("img10.jpg"));  // Angelina Jolie → 张三
    Load(form->Button_AddLib, FacesDev("img29.jpg"));  // Matt Damon → 李四
    ASSERT_EQ(ModelsLib().Count(), 2);

    Load(form->Button_Com, FacesDev("img5.jpg"));  // Angelina Jolie
    ASSERT_EQ(InfoSou().Count(), 1);
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), WithNames(FacesDev("img5.jpg"), {{0, u"张三"}})));

    Load(form->Button_Com, FacesDev("img46.jpg"));  // Katy Perry: found, but nobody's
    ASSERT_EQ(InfoSou().Count(), 1);
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), Decoded(FacesDev("img46.jpg"))));

    // A name edited after enrolment is used at the next identification; an emptied one gives
    // the face's number.
    NameField(1)->SetText(QStringLiteral("新名字"));
    Load(form->Button_Com, FacesDev("img5.jpg"));
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), WithNames(FacesDev("img5.jpg"), {{0, u"新名字"}})));
    NameField(1)->SetText(QString());
    Load(form->Button_Com, FacesDev("img5.jpg"));
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), WithNames(FacesDev("img5.jpg"), {{0, u""}})));

    // Identification changes nothing of the gallery.
    EXPECT_EQ(InfoLib().Count(), 2);
    EXPECT_FALSE(Thumb(1)->Picture()->Empty());
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Identification, AFaceMatchingSeveralEntriesIsLabelledOncePerEntryInGalleryOrder) {
    REQUIRE_FACES_DEV();
    Load(form->Button_AddLib, FacesDev("img10.jpg"));  // Angelina Jolie → 张三
    Load(form->Button_AddLib, FacesDev("img29.jpg"));  // Matt Damon → 李四
    Load(form->Button_AddLib, FacesDev("img11.jpg"));  // Angelina Jolie → 隔壁王
    Load(form->Button_Com, FacesDev("img5.jpg"));
    ASSERT_EQ(InfoSou().Count(), 1);
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), WithNames(FacesDev("img5.jpg"), {{0, u"张三"}, {0, u"隔壁王"}})));
    EXPECT_FALSE(SamePixels(Shown(form->Image_Com), WithNames(FacesDev("img5.jpg"), {{0, u"隔壁王"}, {0, u"张三"}})));
}

TEST_F(Identification, CancelAndMissingReaderKeepThePreviousPicture) {
    Load(form->Button_Com, Demo("sample1.jpg"));
    const tk::TBitmap shown = Shown(form->Image_Com);
    ASSERT_FALSE(shown.Empty());
    const int faces = InfoSou().Count();
    Click(form->Button_Com, {std::nullopt});
    EXPECT_EQ(InfoSou().Count(), faces);
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), shown));
    Load(form->Button_Com, QStringLiteral("/nonexistent/picture.gif"));
    EXPECT_EQ(InfoSou().Count(), 0);
    EXPECT_EQ(ModelsSou().Count(), 0);
    EXPECT_TRUE(SamePixels(Shown(form->Image_Com), shown));
}

}  // namespace
