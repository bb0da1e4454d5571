// The two picture slots: loading, annotations, the similarity label, and the ways an action
// ends early (cancel, no reader, missing file, undecodable file).
#include "WindowFixture.h"

#include "sdk/FaceSDK_Format.h"

#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// One decimal here, two in the pattern Percent demands: a label that passes Percent can never
// equal this one, even at a score of zero.
const QString kInitialLabel = QStringLiteral("相似度：0.0%");

// Turns a label such as 相似度：85.31% into 85.31. Any other text records a failure and gives -1,
// which would still pass a "less than" check, so the recorded failure is what counts there.
double Percent(const QString& label) {
    const auto m = QRegularExpression(QStringLiteral("^相似度：(\\d+\\.\\d\\d)%$")).match(label);
    EXPECT_TRUE(m.hasMatch()) << label.toStdString();
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

class Comparison : public WindowFixture {};

TEST_F(Comparison, SamePersonScoresHighDifferentPeopleLowAndSlotOneComesFirst) {
    REQUIRE_FACES_DEV();
    Load(form->btn1, FacesDev("img10.jpg"));  // Angelina Jolie
    ASSERT_EQ(Models1().Count(), 1);
    EXPECT_EQ(form->lbl1->text(), kInitialLabel);  // one slot alone compares nothing

    Load(form->btn2, FacesDev("img5.jpg"));  // Angelina Jolie
    ASSERT_EQ(Models2().Count(), 1);
    const double same = Percent(form->lbl1->text());
    // Recomputes the score with slot 1's model as the first argument, the order the window must
    // use whichever slot was loaded last.
    EXPECT_EQ(form->lbl1->text(), FormatSimilarity(Sdk().MatchFace(Models1().Items(0).Model, Models2().Items(0).Model)));
    EXPECT_GT(same, 80.0);

    Load(form->btn2, FacesDev("img29.jpg"));  // Matt Damon
    const double different = Percent(form->lbl1->text());
    EXPECT_LT(different, 80.0);
    EXPECT_LT(different, same);

    // Reloading slot 1 compares again against slot 2's current first face.
    Load(form->btn1, FacesDev("img32.jpg"));  // Matt Damon
    // The label stood below 80 before this load, so a score above 80 can only come from a new
    // comparison, not from text left behind.
    EXPECT_GT(Percent(form->lbl1->text()), 80.0);
    EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
}

TEST_F(Comparison, EveryFaceIsBoxedAndNumberedOnTheSlotPicture) {
    REQUIRE_FACES_DEV();
    Load(form->btn1, FacesDev("couple.jpg"));
    EXPECT_EQ(Info1().Count(), 2);
    EXPECT_EQ(Models1().Count(), 2);
    const tk::TBitmap shown = Shown(form->img1);
    // The expected boxes are drawn from the faces the window itself found, so this checks the
    // drawing and the numbering from 1, not where the detector places a face.
    EXPECT_TRUE(SamePixels(shown, WithAgeGender(FacesDev("couple.jpg"), Info1())));
    EXPECT_FALSE(SamePixels(shown, Decoded(FacesDev("couple.jpg"))));  // the annotations are there
    EXPECT_TRUE(form->img2->Picture()->Empty());
    EXPECT_EQ(Info2().Count(), 0);
    EXPECT_EQ(form->lbl1->text(), kInitialLabel);

    // The control paints the picture: its pixels are no longer the empty control's.
    const QImage painted = form->img1->grab().toImage();
    // Images of different sizes never compare equal, so the empty control's grab is cut to the
    // same size; otherwise the check below could pass without anything being painted.
    const QImage empty = form->img2->grab().toImage().copy(0, 0, painted.width(), painted.height());
    EXPECT_NE(painted, empty);
}

TEST_F(Comparison, DemoPhotoSlotsFollowTheSameRoad) {
    Load(form->btn1, Demo("sample1.jpg"));
    Load(form->btn2, Demo("sample2.jpg"));
    EXPECT_GT(Info1().Count(), 0);
    EXPECT_GT(Info2().Count(), 0);
    EXPECT_TRUE(SamePixels(Shown(form->img1), WithAgeGender(Demo("sample1.jpg"), Info1())));
    EXPECT_TRUE(SamePixels(Shown(form->img2), WithAgeGender(Demo("sample2.jpg"), Info2())));
    EXPECT_NE(form->lbl1->text(), kInitialLabel);
    // Called only for its check of the label's format; the score of these two photos is not
    // judged.
    Percent(form->lbl1->text());
}

TEST_F(Comparison, CancelChangesNothing) {
    Load(form->btn1, Demo("sample1.jpg"));
    Load(form->btn2, Demo("sample2.jpg"));
    const QString label = form->lbl1->text();
    const tk::TBitmap picture1 = Shown(form->img1), picture2 = Shown(form->img2);
    const int faces1 = Info1().Count(), faces2 = Info2().Count(), models1 = Models1().Count();

    // Click also expects its one scripted answer to be used up, so this shows that the dialog was
    // opened and cancelled, not that the click went nowhere.
    Click(form->btn1, {std::nullopt});
    Click(form->btn2, {std::nullopt});
    EXPECT_EQ(form->lbl1->text(), label);
    EXPECT_TRUE(SamePixels(Shown(form->img1), picture1));
    EXPECT_TRUE(SamePixels(Shown(form->img2), picture2));
    EXPECT_EQ(Info1().Count(), faces1);
    EXPECT_EQ(Info2().Count(), faces2);
    EXPECT_EQ(Models1().Count(), models1);
    EXPECT_TRUE(errors->texts.isEmpty());
}

// After the slot was emptied: no reader, a missing file, a file the JPEG reader refuses.
TEST_F(Comparison, EarlyEndsEmptyTheSlotAndKeepWhatTheyShould) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bmpNamedJpg = dir.filePath(QStringLiteral("really-a-bmp.jpg"));
    const QString gif = dir.filePath(QStringLiteral("picture.gif"));
    QImage picture(64, 48, QImage::Format_RGB888);
    picture.fill(Qt::darkGreen);
    // The explicit format overrides the extension: BMP data lands under a .jpg name, and below PNG
    // data under .gif. The reader is chosen by name, so the first reaches the JPEG reader and the
    // second reaches none.
    ASSERT_TRUE(picture.save(bmpNamedJpg, "BMP"));
    ASSERT_TRUE(picture.save(gif, "PNG"));

    Load(form->btn1, Demo("sample1.jpg"));
    Load(form->btn2, Demo("sample2.jpg"));
    ASSERT_GT(Info1().Count(), 0);
    const QString label = form->lbl1->text();
    const tk::TBitmap shown = Shown(form->img1);

    struct Case {
        const char* what;
        QString path;
        bool errorBox;        // the reader's error reaches the error box
        bool pictureKept;     // the slot keeps showing its previous picture
    };
    // The second and third paths are never created, yet they keep the old picture, because without
    // an extension no file is opened. The missing .jpg does have a reader, which leaves the new
    // bitmap empty, and that empty picture replaces the old one.
    const Case cases[] = {
        {"gif has no reader", gif, false, true},
        {"no extension", dir.filePath(QStringLiteral("noextension")), false, true},
        {"dot in a folder name", dir.filePath(QStringLiteral("folder.jpg/picture")), false, true},
        {"bmp named .jpg", bmpNamedJpg, true, true},
        {"missing file", dir.filePath(QStringLiteral("missing.jpg")), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case empties slot 1, so it is filled again first; otherwise the zero counts below
        // would hold without the case doing anything. Slot 2 keeps its photo, so this load also
        // brings back the same label.
        Load(form->btn1, Demo("sample1.jpg"));
        errors->texts.clear();
        Load(form->btn1, c.path);
        EXPECT_EQ(Info1().Count(), 0);
        EXPECT_EQ(Models1().Count(), 0);
        EXPECT_EQ(form->lbl1->text(), label);  // no comparison without a slot 1 face
        if (c.errorBox) {
            // Stops the test here when the count is wrong, since the next check reads the first
            // text.
            ASSERT_EQ(errors->texts.size(), 1);
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^JPEG error #\\d+ \\(the file is a BMP picture\\)$"))
                            .match(errors->texts[0])
                            .hasMatch())
                << errors->texts[0].toStdString();
        } else {
            EXPECT_TRUE(errors->texts.isEmpty()) << errors->texts.join(QLatin1Char('\n')).toStdString();
        }
        if (c.pictureKept) {
            EXPECT_TRUE(SamePixels(Shown(form->img1), shown));
        } else {
            EXPECT_TRUE(form->img1->Picture()->Empty());
        }
    }
    // The window stays usable: the next load works as before.
    Load(form->btn1, Demo("sample1.jpg"));
    EXPECT_GT(Info1().Count(), 0);
    // The last case left the control without a picture, so a match here means the photo was read
    // and annotated anew.
    EXPECT_TRUE(SamePixels(Shown(form->img1), shown));
}

}  // namespace
