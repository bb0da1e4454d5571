// The main window as built: every control of the layout where it belongs, its texts, fonts,
// keyboard order, lookup by name, the fixed border and the open dialog's filter.
#include "AppTestSupport.h"

#include "toolkit/Controls.h"

#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScreen>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Each test gets a new form, so texts, focus or sizes changed in one test do not reach another.
class MainWindowLayout : public ::testing::Test {
protected:
    // The form is built here and not as a member initialiser, because the application object must
    // exist first.
    void SetUp() override {
        TestApp();
        form = std::make_unique<TMainForm>();
    }
    // Returns nullptr for an unknown name and for a component that is not a widget, so callers
    // assert the result before using it.
    QWidget* Widget(const char* name) { return qobject_cast<QWidget*>(form->FindComponent(QString::fromLatin1(name))); }
    std::unique_ptr<TMainForm> form;
};

// One row of the layout table. The parent is the direct one, so the table fixes the nesting too:
// img1 at 1,1 in pnl1 at 4,1 in Panel1 at 0,25 lies at 5,27 in the window.
struct Placement {
    const char* name;
    const char* parent;
    int left, top, width, height;
};

// Positions relative to the parent, pixels at 96 dpi.
const Placement kLayout[] = {
    {"Panel_Top", "MainForm", 0, 0, 694, 25},      {"lbl1", "Panel_Top", 154, 0, 540, 25},
    {"Label1", "Panel_Top", 0, 0, 154, 25},        {"Panel1", "MainForm", 0, 25, 694, 271},
    {"spl1", "Panel1", 1, 1, 3, 269},              {"pnl1", "Panel1", 4, 1, 345, 269},
    {"img1", "pnl1", 1, 1, 343, 227},              {"pnl3", "pnl1", 1, 228, 343, 40},
    {"btn1", "pnl3", 134, 7, 75, 25},              {"pnl2", "Panel1", 349, 1, 344, 269},
    {"img2", "pnl2", 1, 1, 342, 227},              {"pnl4", "pnl2", 1, 228, 342, 40},
    {"btn2", "pnl4", 133, 7, 75, 25},              {"Panel3", "MainForm", 0, 296, 694, 25},
    {"Label2", "Panel3", 1, 1, 132, 23},           {"Panel2", "MainForm", 0, 321, 694, 270},
    {"Image_Com", "Panel2", 1, 1, 392, 268},       {"Panel4", "Panel2", 393, 1, 100, 268},
    {"Button_Com", "Panel4", 13, 122, 75, 25},     {"Panel_Right", "Panel2", 493, 1, 200, 268},
    {"Image1", "Panel_Right", 18, 5, 50, 50},      {"Image2", "Panel_Right", 74, 5, 50, 50},
    {"Image3", "Panel_Right", 130, 5, 50, 50},     {"Image4", "Panel_Right", 18, 82, 50, 50},
    {"Image5", "Panel_Right", 74, 82, 50, 50},     {"Image6", "Panel_Right", 130, 82, 50, 50},
    {"Image7", "Panel_Right", 18, 159, 50, 50},    {"Image8", "Panel_Right", 74, 159, 50, 50},
    {"Image9", "Panel_Right", 130, 159, 50, 50},   {"Edit1", "Panel_Right", 18, 55, 50, 21},
    {"Edit2", "Panel_Right", 74, 55, 50, 21},      {"Edit3", "Panel_Right", 130, 55, 50, 21},
    {"Edit4", "Panel_Right", 18, 132, 50, 21},     {"Edit5", "Panel_Right", 74, 132, 50, 21},
    {"Edit6", "Panel_Right", 130, 132, 50, 21},    {"Edit7", "Panel_Right", 18, 209, 50, 21},
    {"Edit8", "Panel_Right", 74, 210, 50, 21},     {"Edit9", "Panel_Right", 130, 209, 50, 21},
    {"Button_AddLib", "Panel_Right", 18, 237, 100, 25},
    {"Button_ClearLib", "Panel_Right", 120, 237, 60, 25},
};

TEST_F(MainWindowLayout, EveryControlSitsInItsParentAtItsPlace) {
    // The table is made for 96 dpi; a screen of 144 dpi gives a scale of 1.5.
    const double scale = form->screen()->logicalDotsPerInchY() / 96.0;
    EXPECT_DOUBLE_EQ(form->ScaleFactor(), scale);
    // The window is exactly as high as its four rows: 25 + 271 + 25 + 270 = 591.
    EXPECT_EQ(form->size(), form->Scaled(QRect(0, 0, 694, 591)).size());
    for (const Placement& p : kLayout) {
        SCOPED_TRACE(p.name);
        QWidget* w = Widget(p.name);
        ASSERT_NE(w, nullptr);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(), QString::fromLatin1(p.parent));
        // The expected rectangle goes through the form's own Scaled, so both sides are rounded in
        // the same way at a fractional scale.
        EXPECT_EQ(w->geometry(), form->Scaled(QRect(p.left, p.top, p.width, p.height)));
    }
    // At the test platform's 96 dpi the numbers are the table's own.
    if (scale == 1.0) {
        // Plain numbers here, because the checks above use Scaled on the expected side and would
        // not notice an error inside it.
        EXPECT_EQ(form->size(), QSize(694, 591));
        // Edit8 sits at 210, one pixel lower than Edit7 and Edit9 in the same row. The odd value
        // belongs to the layout; aligning the three would fail here.
        EXPECT_EQ(Widget("Edit8")->geometry(), QRect(74, 210, 50, 21));
    }
}

TEST_F(MainWindowLayout, FindComponentFindsControlsAndTheDialogByNameOnly) {
    for (const Placement& p : kLayout) EXPECT_NE(form->FindComponent(QString::fromLatin1(p.name)), nullptr) << p.name;
    for (int n = 1; n <= 9; ++n) {
        // Thumbnails and name fields are found by a name built from their number, 1 to 9. The cast
        // also checks the toolkit class, which a bare lookup by name would not.
        EXPECT_NE(qobject_cast<tk::TImage*>(form->FindComponent(QStringLiteral("Image%1").arg(n))), nullptr) << n;
        EXPECT_NE(qobject_cast<tk::TEdit*>(form->FindComponent(QStringLiteral("Edit%1").arg(n))), nullptr) << n;
    }
    // Compared with the member itself, so another dialog of the same class would not pass.
    EXPECT_EQ(qobject_cast<tk::TOpenDialog*>(form->FindComponent(QStringLiteral("OpenDialog1"))), form->OpenDialog1);
    // The numbers stop at 1 and 9, and case counts: image1 does not find Image1.
    for (const char* missing : {"Image10", "Edit10", "Image0", "image1", ""})
        EXPECT_EQ(form->FindComponent(QString::fromLatin1(missing)), nullptr) << missing;
}

TEST_F(MainWindowLayout, InitialTextsAndEmptyPictures) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("人脸识别测试 v1.0"));
    const std::pair<const char*, QString> texts[] = {
        {"lbl1", QStringLiteral("相似度：0.0%")},  {"Label1", QStringLiteral("两个图片对比：")},
        {"Label2", QStringLiteral("核对人像库：")}, {"btn1", QStringLiteral("载入图片1")},
        {"btn2", QStringLiteral("载入图片2")},      {"Button_Com", QStringLiteral("载入图片")},
        {"Button_AddLib", QStringLiteral("读入人像特征")}, {"Button_ClearLib", QStringLiteral("清空库")},
        {"Edit1", QStringLiteral("张三")},          {"Edit2", QStringLiteral("李四")},
        {"Edit3", QStringLiteral("隔壁王")},        {"Edit4", QStringLiteral("小明")},
        {"Edit5", QStringLiteral("梁七")},          {"Edit6", QStringLiteral("李八")},
        {"Edit7", QStringLiteral("周一")},          {"Edit8", QStringLiteral("欧阳二")},
        {"Edit9", QStringLiteral("社会人")},
    };
    for (const auto& [name, text] : texts) {
        QWidget* w = Widget(name);
        ASSERT_NE(w, nullptr) << name;
        // A control that is neither label, button nor line edit leaves this empty, and the
        // comparison then fails with its name.
        QString shown;
        if (auto* l = qobject_cast<QLabel*>(w)) shown = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) shown = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w)) shown = e->text();
        EXPECT_EQ(shown, text) << name;
    }
    // Both slots, the identification picture and a sample of the thumbnails: first, middle and
    // last.
    for (const char* name : {"img1", "img2", "Image_Com", "Image1", "Image5", "Image9"}) {
        auto* image = qobject_cast<tk::TImage*>(Widget(name));
        ASSERT_NE(image, nullptr) << name;
        EXPECT_TRUE(image->Picture()->Empty()) << name;
    }
}

TEST_F(MainWindowLayout, FontsHaveTheTabledHeightsAndShowEveryCharacter) {
    // Sizes are set in pixels and scaled with the layout, so text and controls grow together.
    EXPECT_EQ(form->font().pixelSize(), form->Scaled(11));
    EXPECT_FALSE(form->font().bold());
    EXPECT_TRUE(QFontMetrics(form->font()).inFont(QChar(0x4EBA)));  // 人
    // QFontInfo reports the font really in use, not the one asked for, so a missing CJK font that
    // Qt replaced by another shows up here.
    EXPECT_TRUE(QFontInfo(form->font()).family().contains(QStringLiteral("CJK"))) << QFontInfo(form->font()).family().toStdString();

    const QColor blue(0, 0, 255);
    for (const char* name : {"lbl1", "Label1", "Label2"}) {
        SCOPED_TRACE(name);
        QWidget* w = Widget(name);
        EXPECT_EQ(w->font().pixelSize(), form->Scaled(21));
        EXPECT_TRUE(w->font().bold());
        // lbl1 keeps the window's text colour, while the two captions are blue.
        EXPECT_EQ(w->palette().color(QPalette::WindowText),
                  std::string(name) == "lbl1" ? form->palette().color(QPalette::WindowText) : blue);
    }
    // Without this the colour check of lbl1 would prove nothing, as a blue window text would make
    // all three labels alike.
    EXPECT_NE(form->palette().color(QPalette::WindowText), blue);

    // No control shows a character that its font cannot draw (no empty boxes).
    for (QWidget* w : form->findChildren<QWidget*>()) {
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        if (text.isEmpty()) continue;
        // Labels are left out of the size check, since the three above use the larger, bold font.
        if (!qobject_cast<QLabel*>(w)) {
            EXPECT_EQ(w->font().pixelSize(), form->Scaled(11)) << w->objectName().toStdString();
        }
        const QFontMetrics metrics(w->font());
        // The check goes by UTF-16 unit, which is enough as long as no text needs a surrogate
        // pair.
        for (QChar c : text) EXPECT_TRUE(metrics.inFont(c)) << w->objectName().toStdString() << " U+" << std::hex << int(c.unicode());
        // The text fits its control without being cut.
        EXPECT_LE(metrics.horizontalAdvance(text), w->width()) << w->objectName().toStdString();
    }
}

TEST_F(MainWindowLayout, TabKeyWalksTheButtonsAndNameFieldsInOrder) {
    form->show();
    // Tab moves the focus only in the active window, and focusWidget gives null while there is
    // none, so the test waits for activation before it sets the focus.
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->btn1->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), form->btn1);

    // The list starts after btn1 and ends with it, so 14 key presses also prove that the order
    // closes into a ring. Button_Com comes after the gallery's buttons although it lies to their
    // left.
    const QStringList expected = {"btn2",  "Edit1", "Edit2", "Edit3",         "Edit4",           "Edit5",      "Edit6",
                                  "Edit7", "Edit8", "Edit9", "Button_AddLib", "Button_ClearLib", "Button_Com", "btn1"};
    QStringList visited;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        // The key goes to whichever widget has the focus now, so each step starts from where the
        // last one ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Recorded as a name, so a failure prints the whole path walked and shows where it left
        // the order.
        visited << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("<none>"));
    }
    EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowLayout, WindowHasAFixedBorderNoMaximiseAndOpensCentred) {
    const QSize client = form->size();
    // Equal minimum and maximum sizes are what makes the border fixed. The expected value is the
    // size as built, which already includes the screen's scale.
    EXPECT_EQ(form->minimumSize(), client);
    EXPECT_EQ(form->maximumSize(), client);
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));

    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // Qt limits a resize to the minimum and maximum, so asking for a larger window must leave it
    // as it was.
    form->resize(client.width() + 100, client.height() + 80);
    // A size change coming from the window system arrives as an event, so the loop runs briefly
    // before the size is read.
    QTest::qWait(20);
    EXPECT_EQ(form->size(), client);

    // The available area leaves out task bars and the like.
    const QRect area = form->screen()->availableGeometry();
    // The distance is the sum of both directions, so being 2 pixels off across and 2 down still
    // passes.
    EXPECT_LE((form->geometry().center() - area.center()).manhattanLength(), 4);
}

TEST_F(MainWindowLayout, DraggingTheSplitterResizesNothing) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QWidget* splitter = Widget("spl1");
    // Read before the drag, so that the panels are compared with their real places at any scale.
    const QRect slot1 = Widget("pnl1")->geometry(), slot2 = Widget("pnl2")->geometry();
    // Mouse positions are relative to the splitter, which is 3 pixels wide at 96 dpi: the press at
    // x = 1 hits it, and the move to 120 is a drag of 119 pixels.
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(1, 100));
    QTest::mouseMove(splitter, QPoint(120, 100));
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(120, 100));
    EXPECT_EQ(Widget("pnl1")->geometry(), slot1);
    EXPECT_EQ(Widget("pnl2")->geometry(), slot2);
    EXPECT_EQ(splitter->geometry(), form->Scaled(QRect(1, 1, 3, 269)));
}

// The dialog offers one entry whose patterns select the files of every reader, and only those.
TEST_F(MainWindowLayout, OpenDialogFilterIsOneEntryWithEveryReadersPatterns) {
    const QString filter = QStringLiteral(
        "图片文件(*.jpg,*.jpeg,*.bmp,*.png,*.webp,*.heic,*.heif,*.tif,*.tiff) "
        "(*.jpg *.jpeg *.bmp *.png *.webp *.heic *.heif *.tif *.tiff)");
    EXPECT_EQ(form->OpenDialog1->QtNameFilters(), QStringList{filter});

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Upper-case endings must be listed as well. Left out are e.jpe, f without an ending,
    // g.jpg.txt, whose last ending counts, and m.gif: 13 files, 9 of them expected.
    for (const char* name : {"a.jpg", "b.JPEG", "c.bmp", "d.png", "e.jpe", "f", "g.jpg.txt", "h.webp", "i.HEIC", "j.heif",
                             "k.tif", "l.tiff", "m.gif"}) {
        // Empty files are enough, because the filter looks only at names.
        QFile file(dir.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto dialog = form->OpenDialog1->CreateFileDialog(form.get());
    // Only Qt's own dialog has the file model that is read below; a native one would leave
    // findChild with nothing to find.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    EXPECT_EQ(dialog->nameFilters(), QStringList{filter});
    EXPECT_EQ(dialog->selectedNameFilter(), filter);
    dialog->setDirectory(dir.path());
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    // Looks up the folder and reads its rows anew at each call, as the model is still filling. A
    // set is used because the order of the rows does not matter.
    const auto listed = [&] {
        QSet<QString> names;
        const QModelIndex root = model->index(dir.path());
        for (int r = 0; r < model->rowCount(root); ++r) names.insert(model->index(r, 0, root).data().toString());
        return names;
    };
    const QSet<QString> expected = {"a.jpg", "b.JPEG", "c.bmp", "d.png", "h.webp", "i.HEIC", "j.heif", "k.tif", "l.tiff"};
    // The file model reads the folder in the background, so the test polls, for at most 250 × 20
    // ms = 5 seconds, and stops as soon as the names match.
    for (int i = 0; i < 250 && listed() != expected; ++i) QTest::qWait(20);
    // Compared as whole sets, so a file too many fails just as a missing one does.
    EXPECT_EQ(listed(), expected);
}

}  // namespace
