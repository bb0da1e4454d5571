// The full-size window of a picture: a double click on slot 1, slot 2 or the identification
// picture opens a copy of it at 100 %, annotations drawn at the picture's own pixels, titled
// with its file name; it keeps its picture through later loads; several can be open; closing
// the main window closes them without a leak.
#include "DropSupport.h"
#include "WindowFixture.h"

#include "app/Program.h"
#include "toolkit/PictureWindow.h"
#include "toolkit/TrackedHeap.h"

#include <QPointer>
#include <QTimer>

namespace {

QColor Blue() { return QColor(0, 0, 255); }

class FullSizeView : public WindowFixture {
protected:
    QList<tk::TPictureWindow*> Views() { return form->findChildren<tk::TPictureWindow*>(); }
    // Double-clicks the control; the window it opened, or nullptr.
    tk::TPictureWindow* DoubleClick(QWidget* image) {
        const auto before = Views();
        QTest::mouseDClick(image, Qt::LeftButton, {}, image->rect().center());
        for (auto* v : Views())
            if (!before.contains(v)) return v;
        return nullptr;
    }
    // Where a picture point lies on the view at 100 %.
    static QPoint OnView(const tk::TPictureWindow& view, QPoint picturePoint) {
        return picturePoint - view.PicturePointAt(QPointF(0, 0)).toPoint();
    }
};

TEST_F(FullSizeView, OpensAtFullSizeWithTheAnnotationsAtThePicturesOwnPixels) {
    const QString photo = Demo("sample1.jpg");
    Load(form->btn1, photo);
    ASSERT_GT(Info1().Count(), 0);
    const tk::TBitmap shown = Shown(form->img1);

    tk::TPictureWindow* view = DoubleClick(form->img1);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    EXPECT_TRUE(view->isWindow());
    EXPECT_EQ(view->windowTitle(), QStringLiteral("sample1.jpg"));
    EXPECT_DOUBLE_EQ(view->Zoom(), 1.0);
    EXPECT_EQ(view->Picture().size(), QSize(shown.Width(), shown.Height()));
    EXPECT_EQ(view->Picture().convertToFormat(QImage::Format_RGB32), Rgb(shown));

    // It opens on the first face: its label is in sight.
    const __tag_rect face = Info1().Items(0).FaceRect;
    const QPoint label(face.left + 3, face.top - 3);
    ASSERT_EQ(shown.Pixel(label.x(), label.y()), 0xFF0000u) << "the label band is blue";
    QWidget* surface = view->View();
    EXPECT_TRUE(surface->rect().contains(OnView(*view, label)));

    // Drag the label band to the middle of the view, then compare the screen pixels around it
    // with the picture's: one for one, so the label is as large as drawn.
    const QPoint middle = surface->rect().center();
    QTest::mousePress(surface, Qt::LeftButton, {}, middle);
    QTest::mouseMove(surface, middle + (middle - OnView(*view, label)));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, middle + (middle - OnView(*view, label)));
    const QPoint at = OnView(*view, label);
    ASSERT_TRUE(surface->rect().contains(at)) << at.x() << "," << at.y();

    const QRect block = QRect(at - QPoint(3, 20), QSize(60, 24)).intersected(surface->rect());
    const QImage screen = surface->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(block);
    const QImage picture = Rgb(shown).copy(block.translated(label - at));
    EXPECT_EQ(screen, picture);
    // The label's text height in screen pixels: the picture's font height, not the control's
    // shrunken one (the control is 343 pixels wide for a 1920-pixel photo).
    tk::TBitmap measure;
    measure.Canvas().Font.Size = static_cast<int>(std::lround((face.bottom - face.top) / 15.0));
    const int textHeight = measure.Canvas().TextHeight(u"1");
    int bandRows = 0;
    const QImage whole = surface->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = at.y(); y >= 0 && QColor(whole.pixel(at.x() - 2, y)) == Blue(); --y) ++bandRows;
    EXPECT_GE(bandRows, textHeight);
    EXPECT_GE(textHeight, 12) << "the demo photo's faces give labels a person can read";
}

TEST_F(FullSizeView, EachPicturePlaceOpensItsOwnPictureAndAnEmptyOneNothing) {
    EXPECT_EQ(DoubleClick(form->img1), nullptr);
    EXPECT_EQ(DoubleClick(form->Image_Com), nullptr);
    Load(form->btn2, Demo("sample2.jpg"));
    Load(form->Button_Com, Demo("sample3.jpg"));
    Load(form->Button_AddLib, Demo("sample4.jpg"));
    ASSERT_FALSE(Thumb(1)->Picture()->Empty());

    struct Case {
        QWidget* place;
        const char* title;
    };
    for (const Case& c : {Case{form->img2, "sample2.jpg"}, Case{form->Image_Com, "sample3.jpg"}}) {
        SCOPED_TRACE(c.title);
        tk::TPictureWindow* view = DoubleClick(c.place);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->windowTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(view->Picture().convertToFormat(QImage::Format_RGB32),
                  Rgb(Shown(qobject_cast<tk::TImage*>(c.place))));
    }
    // Thumbnails open nothing.
    EXPECT_EQ(DoubleClick(Thumb(1)), nullptr);
    EXPECT_EQ(Views().size(), 2);
}

TEST_F(FullSizeView, AViewKeepsItsPictureThroughLaterLoadsAndSeveralStayOpen) {
    Load(form->btn1, Demo("sample1.jpg"));
    tk::TPictureWindow* first = DoubleClick(form->img1);
    ASSERT_NE(first, nullptr);
    const QImage kept = first->Picture().copy();

    // A dropped file names the view as a chosen one does.
    ASSERT_TRUE(DropFiles(form->img1, {Demo("sample5.jpg")}));
    EXPECT_EQ(first->Picture(), kept);
    EXPECT_EQ(first->windowTitle(), QStringLiteral("sample1.jpg"));

    tk::TPictureWindow* second = DoubleClick(form->img1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("sample5.jpg"));
    EXPECT_NE(second->Picture(), kept);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(Views().size(), 2);

    // Esc closes one view and frees it; the other stays.
    QPointer<tk::TPictureWindow> closing(first);
    QTest::keyClick(first, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(Views(), QList<tk::TPictureWindow*>{second});
}

TEST(FullSizeViewLifecycle, ClosingTheMainWindowClosesEveryViewWithoutALeak) {
    TestApp();
    LeakReportCapture leaks;
    ErrorBoxCapture errors;
    const std::size_t before = tk::LiveBlockCount();
    QList<QPointer<tk::TPictureWindow>> views;
    RunMainWindow(TestApp(), [&](TMainForm& form) {
        ScriptedDialog script({Demo("sample1.jpg"), Demo("sample2.jpg")});
        form.btn1->click();
        form.btn2->click();
        for (tk::TImage* image : {form.img1, form.img2, form.img1}) {
            QTest::mouseDClick(image, Qt::LeftButton, {}, image->rect().center());
        }
        for (auto* v : form.findChildren<tk::TPictureWindow*>()) views << v;
        QTimer::singleShot(0, &form, &QWidget::close);
    });
    EXPECT_EQ(views.size(), 3);
    for (const auto& v : views) EXPECT_TRUE(v.isNull());
    EXPECT_EQ(tk::LiveBlockCount(), before);
    EXPECT_TRUE(leaks.reports.empty());
    EXPECT_TRUE(errors.texts.isEmpty()) << errors.texts.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
