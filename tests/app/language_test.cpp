// The window's language: the original texts by default, English when the command line or the
// locale asks for it, and the English layout still fitting its controls.
#include "DropSupport.h"
#include "WindowFixture.h"

#include "app/Language.h"
#include "sdk/FaceSDK_Format.h"
#include "toolkit/PictureWindow.h"

#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOption>

namespace {

// The locale values come in as parameters, so a row runs without touching the process environment
// and needs no window.
TEST(LanguageChoice, EnglishOnlyWhenTheCommandLineOrTheLocaleAsksForIt) {
    struct Case {
        // The first argument is the program's own name, as in a real command line.
        QStringList args;
        const char* language;
        const char* lang;
        bool english;
    };
    const QString exe = QStringLiteral("Tamblet");
    // The rows go from the weakest source to the strongest: LANG alone, LANGUAGE over LANG, then
    // --lang over both. Given twice, the later --lang counts: en and then zh expects false.
    const Case cases[] = {
        {{exe}, "", "", false},
        {{exe}, "", "C.UTF-8", false},
        {{exe}, "", "zh_CN.UTF-8", false},
        {{exe}, "", "en_US.UTF-8", true},
        {{exe}, "", "en", true},
        {{exe}, "en_GB:de", "zh_CN.UTF-8", true},   // LANGUAGE leads
        {{exe}, "zh_CN:en", "en_US.UTF-8", false},  // its first entry decides
        {{exe}, "", "de_DE.UTF-8", false},
        {{exe}, "", "eng", true},
        {{exe, "--lang", "en"}, "", "zh_CN.UTF-8", true},
        {{exe, "--lang=en"}, "", "", true},
        {{exe, "--lang", "zh"}, "", "en_US.UTF-8", false},  // the option wins over the locale
        {{exe, "--lang", "en", "--lang", "zh"}, "", "", false},
        {{exe, "--lang"}, "", "en_US.UTF-8", true},  // no value: as if not given
        {{exe, "photo.jpg"}, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString() + " LANGUAGE=" + c.language + " LANG=" + c.lang);
        EXPECT_EQ(WantsEnglish(c.args, QString::fromLatin1(c.language), QString::fromLatin1(c.lang)), c.english);
    }
}

// Every text of the window, as shown.
QString TextOf(QWidget* w) {
    // Only labels and buttons give a text; other widgets, name fields included, fall through to
    // the empty string. A null widget does too, since qobject_cast passes null on, so a control
    // that is not found fails the text comparison instead of crashing.
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    return {};
}

// One control with its text in both languages; control is the name that FindComponent looks up.
struct Texts {
    const char* control;
    QString original;
    QString english;
};

// Shared by the default and the English test. The row of lbl1 holds its text before any
// comparison, with one decimal.
const Texts kTexts[] = {
    {"lbl1", QStringLiteral("相似度：0.0%"), QStringLiteral("Similarity: 0.0%")},
    {"Label1", QStringLiteral("两个图片对比："), QStringLiteral("Comparison:")},
    {"Label2", QStringLiteral("核对人像库："), QStringLiteral("Gallery:")},
    {"btn1", QStringLiteral("载入图片1"), QStringLiteral("Load photo 1")},
    {"btn2", QStringLiteral("载入图片2"), QStringLiteral("Load photo 2")},
    {"Button_Com", QStringLiteral("载入图片"), QStringLiteral("Load photo")},
    {"Button_AddLib", QStringLiteral("读入人像特征"), QStringLiteral("Enrol faces")},
    {"Button_ClearLib", QStringLiteral("清空库"), QStringLiteral("Clear")},
};

class Language : public ::testing::Test {
protected:
    // Qt needs the application object before the first widget is built, and each test here builds
    // a form.
    void SetUp() override { TestApp(); }
    // Scripting is stopped by a static call, so it is state that outlives a test. TearDown also
    // runs after a failed ASSERT, which keeps scripted answers from reaching the next test.
    void TearDown() override { tk::TOpenDialog::StopScripting(); }

    // Init comes first, so the rectangle, gender and age set after it are the values the label is
    // built from.
    static TFaceBaseInfo Face(std::int32_t gender, std::int32_t age) {
        TFaceBaseInfo f;
        f.Init();
        f.FaceRect = {10, 40, 110, 140};
        f.Gender = gender;
        f.Age = age;
        return f;
    }
};

TEST_F(Language, TheOriginalTextsAreTheDefault) {
    const TTranslation none(false);
    EXPECT_FALSE(none.Installed());
    TMainForm form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("人脸识别测试 v1.0"));
    for (const Texts& t : kTexts) EXPECT_EQ(TextOf(qobject_cast<QWidget*>(form.FindComponent(QString::fromLatin1(t.control)))), t.original) << t.control;
    // The toolkit's form of a filter: description, a bar, then the patterns separated by
    // semicolons. The English test checks the form handed to Qt, with the patterns in parentheses.
    EXPECT_EQ(form.OpenDialog1->Filter,
              QStringLiteral("图片文件(*.jpg,*.jpeg,*.bmp,*.png,*.webp,*.heic,*.heif,*.tif,*.tiff)|"
                             "*.jpg;*.jpeg;*.bmp;*.png;*.webp;*.heic;*.heif;*.tif;*.tiff"));
    // The share is shown in per cent with two decimals: 0.9994 becomes 99.94.
    EXPECT_EQ(FormatSimilarity(0.9994f), QStringLiteral("相似度：99.94%"));
    // Gender 0 is male, 1 is female, and a value outside these, here -1, is unknown. A face number
    // of -1 leaves the number out of the label.
    EXPECT_EQ(TFaceSDK::AgeGenderLabel(1, Face(0, 49), true), u"1 男 49岁");
    EXPECT_EQ(TFaceSDK::AgeGenderLabel(2, Face(1, 25), true), u"2 女 25岁");
    EXPECT_EQ(TFaceSDK::AgeGenderLabel(-1, Face(-1, 0), true), u"未知 0岁");
}

TEST_F(Language, UnderLangEnEveryTextOfTheWindowIsEnglish) {
    // Declared before the form, so it is in place while the form is built and is destroyed only
    // after it.
    const TTranslation english(WantsEnglish({QStringLiteral("Tamblet"), QStringLiteral("--lang"), QStringLiteral("en")},
                                            QString(), QString()));
    ASSERT_TRUE(english.Installed()) << "the English translation is built into the program";
    ErrorBoxCapture errors;
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Face Recognition Test v1.0"));
    for (const Texts& t : kTexts) EXPECT_EQ(TextOf(qobject_cast<QWidget*>(form.FindComponent(QString::fromLatin1(t.control)))), t.english) << t.control;
    EXPECT_EQ(form.OpenDialog1->QtNameFilters(),
              QStringList{QStringLiteral("Picture files (*.jpg,*.jpeg,*.bmp,*.png,*.webp,*.heic,*.heif,*.tif,*.tiff) "
                                         "(*.jpg *.jpeg *.bmp *.png *.webp *.heic *.heif *.tif *.tiff)")});
    EXPECT_EQ(TFaceSDK::AgeGenderLabel(1, Face(0, 49), true), u"1 male, age 49");
    EXPECT_EQ(TFaceSDK::AgeGenderLabel(3, Face(1, 25), true), u"3 female, age 25");
    EXPECT_EQ(TFaceSDK::AgeGenderLabel(-1, Face(7, 0), true), u"unknown, age 0");

    // The similarity label after a real comparison, and the annotations drawn with English words.
    {
        // The two clicks take the paths in order: sample1 for slot 1, sample2 for slot 2. The
        // block ends the script before the drop below.
        ScriptedDialog script({Demo("sample1.jpg"), Demo("sample2.jpg")});
        QTest::mouseClick(form.btn1, Qt::LeftButton);
        QTest::mouseClick(form.btn2, Qt::LeftButton);
    }
    // The score itself is left open. Two decimals show that a comparison has run, because the
    // starting text has only one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Similarity: \\d+\\.\\d\\d%$")).match(form.lbl1->text()).hasMatch())
        << form.lbl1->text().toStdString();
    TFaceBaseInfoList& faces = *TMainFormTestAccess::Info1(form);
    ASSERT_GT(faces.Count(), 0);
    // The expected picture is drawn on a freshly decoded copy while the translation is installed,
    // so its labels carry the English words. Faces are numbered from 1, hence k + 1.
    tk::TBitmap english1 = Decoded(Demo("sample1.jpg"));
    for (std::int32_t k = 0; k < faces.Count(); ++k)
        TFaceSDK::DrawFaceRectAgeGender(english1.Canvas(), k + 1, faces.Items(k), 0xFF0000, 1, true, 0);
    tk::TBitmap shown;
    shown.Assign(*form.img1->Picture()->Graphic());
    EXPECT_TRUE(SamePixels(shown, english1));

    // The window's own messages and the full-size window's tool bar.
    DropFiles(form.img1, {Demo("sample1.jpg"), Demo("sample2.jpg")});
    // A slot takes one file, so two are refused with one message. Comparing the whole list also
    // proves that the loads and the comparison before it reported nothing.
    EXPECT_EQ(errors.texts, QStringList{QStringLiteral("Drop a single picture file here.")});
    // This needs the picture loaded above, since a double click on an empty slot opens no window.
    QTest::mouseDClick(form.img1, Qt::LeftButton, {}, form.img1->rect().center());
    auto* view = form.findChild<tk::TPictureWindow*>();
    ASSERT_NE(view, nullptr);
    QStringList buttons;
    for (auto* b : view->findChildren<QPushButton*>()) buttons << b->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("Fit to window"))) << buttons.join(QLatin1Char('|')).toStdString();
}

TEST_F(Language, TheEnglishTextsFitTheirControls) {
    const TTranslation english(true);
    ASSERT_TRUE(english.Installed());
    TMainForm form;
    // Comparison's longest label (slot 1 first, both at 100 %) must fit as well.
    form.lbl1->setText(FormatSimilarity(1.0f));
    // The form is never shown here; the widths are those it was built with.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        const QString text = TextOf(w);
        if (text.isEmpty()) continue;
        SCOPED_TRACE(w->objectName().toStdString() + ": " + text.toStdString());
        const QFontMetrics metrics(w->font());
        // Checked before the width, because the measured width means little if the font lacks a
        // character.
        for (QChar c : text) EXPECT_TRUE(metrics.inFont(c)) << "U+" << std::hex << int(c.unicode());
        // A button draws its text inside its frame: that area less two pixels each side.
        int room = w->width();
        if (qobject_cast<QPushButton*>(w)) {
            // initFrom copies the button's rectangle, state and font metrics, from which the style
            // works out the area inside the frame. The room therefore depends on the style in use.
            QStyleOptionButton option;
            option.initFrom(w);
            room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w).width() - 4;
        }
        EXPECT_LE(metrics.horizontalAdvance(text), room);
    }
}

}  // namespace
