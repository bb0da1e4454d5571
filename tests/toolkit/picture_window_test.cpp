// TPictureWindow: its own copy of the picture, opening at 100 %, fit, wheel zoom around the
// pointer, dragging and keys, the zoom limits and resizing around the middle.
#include "toolkit/PictureWindow.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

// Fontconfig keeps its caches to the end of the process (the sanitizer build reports them).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Drives a tk::TPictureWindow with synthetic Qt events and checks the outcome by asking
// PicturePointAt which picture point lies under a place in the view. The fixture opens a fresh 500
// x 400 window on a 900 x 700 picture for each test, so at 100 % there is picture left to pan to
// on both axes. The tests share one QApplication, made on the first call and never deleted,
// because it has to exist before any widget does.
QApplication& App() {
    // QApplication keeps a reference to argc and uses argv for its whole life, so both are static;
    // plain locals would dangle after the first call.
    static int argc = 1;
    static char name[] = "tamblet-toolkit-test";
    static char* argv[] = {name, nullptr};
    static auto* app = new QApplication(argc, argv);
    return *app;
}

// 900 x 700 with a distinct colour per 100-pixel square, so any place of it can be told apart.
QImage Checker() {
    QImage image(900, 700, QImage::Format_RGB32);
    QPainter p(&image);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) p.fillRect(x * 100, y * 100, 100, 100, QColor(x * 28, y * 36, 255 - x * 20));
    return image;
}

class PictureWindow : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        window = new tk::TPictureWindow(nullptr, Checker(), QStringLiteral("checker.bmp"));
        guard = window;
        window->resize(500, 400);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // The QPointer turns null once its window is destroyed, so after a test that closed the window
    // this deletes null, which does nothing. Deleting through `window` would free it twice.
    void TearDown() override { delete guard.data(); }

    QPointF Middle() const { return QPointF(window->View()->width() / 2.0, window->View()->height() / 2.0); }
    void Wheel(QPointF at, int delta) {
        QWheelEvent e(at, window->View()->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(window->View(), &e);
    }

    tk::TPictureWindow* window = nullptr;
    QPointer<tk::TPictureWindow> guard;
};

TEST_F(PictureWindow, OpensAtFullSizeOnTheMiddleOfItsOwnCopy) {
    QImage source = Checker();
    tk::TPictureWindow copy(nullptr, source, QStringLiteral("x"));
    // QImage copies share their pixels until one is written to, so this fill must detach the
    // source and leave the window's picture alone.
    source.fill(Qt::black);
    EXPECT_EQ(copy.Picture(), Checker());

    EXPECT_EQ(window->windowTitle(), QStringLiteral("checker.bmp"));
    EXPECT_DOUBLE_EQ(window->Zoom(), 1.0);
    const QPointF middle = window->PicturePointAt(Middle());
    EXPECT_NEAR(middle.x(), 450, 1);
    EXPECT_NEAR(middle.y(), 350, 1);
    // One picture pixel per screen pixel.
    EXPECT_NEAR(window->PicturePointAt(Middle() + QPointF(100, 50)).x() - middle.x(), 100, 1e-9);
    const QImage shown = window->View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint at = Middle().toPoint();
    // The middle lies near 450, 350, the centre of the square in column 4, row 3, so rounding to
    // whole pixels cannot reach a neighbouring colour.
    const QPoint p = window->PicturePointAt(QPointF(at)).toPoint();
    EXPECT_EQ(shown.pixel(at), Checker().pixel(p));
}

TEST_F(PictureWindow, FitShowsTheWholePictureAndActualSizeReturnsTo100) {
    window->Fit();
    // The tighter side decides: a 500 x 400 view would give min(0.556, 0.571), and the label would
    // read 56%.
    const double expected = std::min(window->View()->width() / 900.0, window->View()->height() / 700.0);
    EXPECT_NEAR(window->Zoom(), expected, 1e-9);
    EXPECT_LT(window->Zoom(), 1.0);
    const QPointF topLeft = window->PicturePointAt(QPointF(0, 0));
    const QPointF bottomRight = window->PicturePointAt(QPointF(window->View()->width(), window->View()->height()));
    EXPECT_LE(topLeft.x(), 0.5);
    EXPECT_LE(topLeft.y(), 0.5);
    EXPECT_GE(bottomRight.x(), 899.5);
    EXPECT_GE(bottomRight.y(), 699.5);
    EXPECT_EQ(window->findChild<QLabel*>()->text(), QStringLiteral("%1%").arg(std::lround(expected * 100)));

    window->ActualSize();
    EXPECT_DOUBLE_EQ(window->Zoom(), 1.0);
    EXPECT_EQ(window->findChild<QLabel*>()->text(), QStringLiteral("100%"));
}

TEST_F(PictureWindow, TheWheelZoomsAroundThePointer) {
    struct Step {
        QPointF at;
        int delta;
        double zoom;
    };
    // The zooms build on each other, a factor of 1.25 for each 120 of delta: 1.25, two notches up
    // to 1.953125, one back to 1.5625, three back to 0.8. Even then the picture is 720 x 560,
    // larger than the window.
    const Step steps[] = {
        {{60, 50}, 120, 1.25},  {{300, 200}, 240, 1.25 * 1.5625}, {{120, 250}, -120, 1.5625},
        {{40, 300}, -360, 1.5625 / 1.953125},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.delta);
        const QPointF before = window->PicturePointAt(s.at);
        Wheel(s.at, s.delta);
        EXPECT_NEAR(window->Zoom(), s.zoom, 1e-9);
        // The picture point under the pointer stays there (to a screen pixel).
        const QPointF after = window->PicturePointAt(s.at);
        EXPECT_NEAR(after.x(), before.x(), 1.0 / window->Zoom());
        EXPECT_NEAR(after.y(), before.y(), 1.0 / window->Zoom());
    }
    for (int i = 0; i < 40; ++i) Wheel(Middle(), 120);
    EXPECT_DOUBLE_EQ(window->Zoom(), tk::TPictureWindow::kMaxZoom);
    // Twice as many notches as before, because this run starts from the upper limit instead of
    // near 100 %.
    for (int i = 0; i < 80; ++i) Wheel(Middle(), -120);
    EXPECT_DOUBLE_EQ(window->Zoom(), tk::TPictureWindow::kMinZoom);
}

TEST_F(PictureWindow, DraggingPansAndKeysZoomAndClose) {
    QWidget* view = window->View();
    const QPointF before = window->PicturePointAt(Middle());
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(view, QPoint(150, 170));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(150, 170));
    const QPointF after = window->PicturePointAt(Middle());
    // The picture follows the pointer: dragging 50 left and 30 up brings a point 50 further right
    // and 30 further down to the middle.
    EXPECT_NEAR(after.x() - before.x(), 50, 1e-9);
    EXPECT_NEAR(after.y() - before.y(), 30, 1e-9);

    QTest::keyClick(view, Qt::Key_Plus);
    EXPECT_DOUBLE_EQ(window->Zoom(), 1.25);
    QTest::keyClick(view, Qt::Key_Minus);
    QTest::keyClick(view, Qt::Key_Minus);
    EXPECT_DOUBLE_EQ(window->Zoom(), 0.8);
    QTest::keyClick(view, Qt::Key_F);
    EXPECT_LT(window->Zoom(), 0.8);
    QTest::keyClick(view, Qt::Key_1);
    EXPECT_DOUBLE_EQ(window->Zoom(), 1.0);

    QTest::keyClick(view, Qt::Key_Escape);
    // A deferred delete waits for an event loop and none runs here, so the posted event is
    // delivered by hand. From here on `window` must not be used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull()) << "Esc closes the window and frees it";
}

TEST_F(PictureWindow, CentreOnBringsAPointToTheMiddleAsFarAsThePictureReaches) {
    window->CentreOn(QPointF(300, 250));
    const QPointF middle = window->PicturePointAt(Middle());
    EXPECT_NEAR(middle.x(), 300, 1);
    EXPECT_NEAR(middle.y(), 250, 1);
    // Near a corner the picture's edge stops at the view's edge.
    window->CentreOn(QPointF(10, 5));
    // Centring on 10, 5 in a 500 x 400 view would put its corner at -240, -195; the position is
    // held at 0, 0 instead.
    const QPointF corner = window->PicturePointAt(QPointF(0, 0));
    EXPECT_NEAR(corner.x(), 0, 1e-9);
    EXPECT_NEAR(corner.y(), 0, 1e-9);
}

TEST_F(PictureWindow, ResizingKeepsTheMiddlePointInPlace) {
    // The drag moves the middle from 450, 350 to about 390, 310. Without it, a window that merely
    // centred the picture again on resizing would pass too.
    QTest::mousePress(window->View(), Qt::LeftButton, {}, QPoint(200, 200));
    QTest::mouseMove(window->View(), QPoint(260, 240));
    QTest::mouseRelease(window->View(), Qt::LeftButton, {}, QPoint(260, 240));
    const QPointF before = window->PicturePointAt(Middle());
    window->resize(640, 520);
    QApplication::processEvents();
    const QPointF after = window->PicturePointAt(Middle());
    EXPECT_NEAR(after.x(), before.x(), 1.0);
    EXPECT_NEAR(after.y(), before.y(), 1.0);
}

}  // namespace
