/*
 * Shows one picture in a window that can be zoomed and panned. The view's zoom_ and centre_ are
 * the leading state: Layout() sets the scroll bars from them, and Offset() reads the bars back to
 * place the picture for painting and for PictureAt(). When the user scrolls or drags, the path
 * runs the other way and centre_ is recomputed from the bars. The window forwards its calls,
 * buttons and keys to the view, which reports zoom changes through OnZoom so that the percent
 * label follows.
 */
#include "PictureWindow.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <functional>

namespace tk {

// The scrolling surface. Its state is the zoom and the picture point at the middle of the
// viewport; the scroll bars follow from both.
class TPictureView : public QAbstractScrollArea {
public:
    TPictureView(QWidget* parent, const QImage& picture) : QAbstractScrollArea(parent), picture_(picture) {
        centre_ = QPointF(picture.width() / 2.0, picture.height() / 2.0);
        setFrameShape(QFrame::NoFrame);
        viewport()->setBackgroundRole(QPalette::Dark);
        viewport()->setAutoFillBackground(true);
        const auto scrolled = [this] {
            // Layout() moves the bars itself. Without this test the first bar's change would
            // overwrite centre_ with a rounded value while the second bar still has its old
            // position.
            if (syncing_) return;
            centre_ = PictureAt(QPointF(viewport()->width() / 2.0, viewport()->height() / 2.0));
            viewport()->update();
        };
        connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, scrolled);
    }

    // Called after each SetZoom() and Fit(), once the layout is up to date; may be left empty.
    std::function<void()> OnZoom;

    double Zoom() const { return zoom_; }

    void SetZoom(double zoom, QPointF at) {
        zoom = std::clamp(zoom, TPictureWindow::kMinZoom, TPictureWindow::kMaxZoom);
        // Has to be taken before zoom_ changes, because PictureAt() uses the old zoom and the old
        // bar positions.
        const QPointF anchor = PictureAt(at);
        zoom_ = zoom;
        // The anchor stays under `at`: the middle moves by the anchor's distance at the new zoom.
        const QPointF middle(viewport()->width() / 2.0, viewport()->height() / 2.0);
        // Example along x: in a viewport 400 wide (middle 200), picture point 250 lies under at =
        // 300. At the new zoom 2 the centre becomes 250 + (200 - 300) / 2 = 200. The bar then goes
        // to 200 * 2 - 200 = 200, and position 300 shows (300 + 200) / 2 = 250 again, as far as
        // the bar's range allows.
        centre_ = anchor + (middle - at) / zoom_;
        Layout();
        if (OnZoom) OnZoom();
    }

    void Fit() {
        if (picture_.isNull()) return;
        // The smaller ratio makes both sides fit: 4000 × 3000 in a view of 800 × 500 gives
        // min(0.2, 0.167) = 0.167. Small pictures are enlarged. The lower clamp wins for a huge
        // picture, which then still needs scrolling.
        const double z = std::min(double(viewport()->width()) / picture_.width(),
                                  double(viewport()->height()) / picture_.height());
        zoom_ = std::clamp(z, TPictureWindow::kMinZoom, TPictureWindow::kMaxZoom);
        centre_ = QPointF(picture_.width() / 2.0, picture_.height() / 2.0);
        Layout();
        if (OnZoom) OnZoom();
    }

    void CentreOn(QPointF point) {
        centre_ = point;
        Layout();
    }

    // Picture coordinates of a viewport position.
    QPointF PictureAt(QPointF pos) const { return (pos - QPointF(Offset())) / zoom_; }

protected:
    // centre_ is left alone, so the same picture point returns to the middle at the new size.
    void resizeEvent(QResizeEvent*) override { Layout(); }

    void paintEvent(QPaintEvent* event) override {
        QPainter painter(viewport());
        if (picture_.isNull()) return;
        const QPoint offset = Offset();
        const QSize content = ContentSize();
        const QRect shown = QRect(offset, content).intersected(event->rect());
        if (shown.isEmpty()) return;
        painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0);
        // At exactly 100 % the pixels are copied one to one, without scaling.
        if (zoom_ == 1.0) {
            painter.drawImage(shown.topLeft(), picture_, shown.translated(-offset));
            return;
        }
        // Only the picture part under the exposed area: a large zoom never scales the whole picture.
        const QRectF source = QRectF(QPointF(shown.topLeft() - offset) / zoom_, QSizeF(shown.size()) / zoom_);
        // One more picture pixel on each side gives the smoothing its neighbours and covers pixels
        // that are only partly exposed; the intersection keeps this inside the picture. At zoom 4,
        // an exposed strip at 20..28 of the scaled picture needs pixels 5..7, widened to 4..8.
        const QRectF whole = source.adjusted(-1, -1, 1, 1) & QRectF(picture_.rect());
        // Computed from the widened part so that the scale stays exactly zoom_: 4..8 lands on
        // 16..32. The clip below cuts the surplus off again.
        const QRectF target(QPointF(offset) + whole.topLeft() * zoom_, whole.size() * zoom_);
        painter.setClipRect(shown);
        painter.drawImage(target, picture_, whole);
    }

    void wheelEvent(QWheelEvent* event) override {
        // Qt reports 120 units per notch of a common wheel. Finer devices send fractions, and the
        // power below makes two half notches equal one full notch.
        const double notches = event->angleDelta().y() / 120.0;
        if (notches == 0) return;
        SetZoom(zoom_ * std::pow(TPictureWindow::kWheelStep, notches), event->position());
        event->accept();
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
        dragFrom_ = event->position().toPoint();
        dragging_ = true;
        viewport()->setCursor(Qt::ClosedHandCursor);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!dragging_) return QAbstractScrollArea::mouseMoveEvent(event);
        const QPoint pos = event->position().toPoint();
        const QPoint delta = pos - dragFrom_;
        dragFrom_ = pos;
        // The picture follows the pointer, so the bars move against it: dragging 10 pixels to the
        // right lowers the value by 10. The bars clamp to their range, and their valueChanged
        // signal updates centre_ and repaints.
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - delta.x());
        verticalScrollBar()->setValue(verticalScrollBar()->value() - delta.y());
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // Releasing another button does not end a drag.
        if (event->button() != Qt::LeftButton || !dragging_) return QAbstractScrollArea::mouseReleaseEvent(event);
        dragging_ = false;
        viewport()->unsetCursor();
    }

private:
    QSize ContentSize() const {
        // Layout(), Offset() and paintEvent() all take the rounded size from here, so they agree
        // on where the picture ends.
        return QSize(static_cast<int>(std::lround(picture_.width() * zoom_)),
                     static_cast<int>(std::lround(picture_.height() * zoom_)));
    }

    // Where the picture's top-left corner lies on the viewport: centred when it is smaller
    // than the viewport, else set by the scroll bars.
    QPoint Offset() const {
        const QSize content = ContentSize();
        const QSize port = viewport()->size();
        return QPoint(content.width() <= port.width() ? (port.width() - content.width()) / 2
                                                      : -horizontalScrollBar()->value(),
                      content.height() <= port.height() ? (port.height() - content.height()) / 2
                                                        : -verticalScrollBar()->value());
    }

    // Scroll bar ranges and positions from the zoom and the middle point.
    void Layout() {
        // Stays set until both bars are placed; see the handler in the constructor.
        syncing_ = true;
        const QSize content = ContentSize();
        const QSize port = viewport()->size();
        const auto place = [](QScrollBar* bar, int content, int port, double middle) {
            // The range must precede the value, since setValue() clamps to the range in force.
            bar->setRange(0, std::max(0, content - port));
            bar->setPageStep(std::max(1, port));
            bar->setSingleStep(std::max(1, port / 20));
            // The bar's value is the scaled picture's edge at the viewport's left or top: a middle
            // of 400 in a port of 400 gives 200.
            bar->setValue(static_cast<int>(std::lround(middle - port / 2.0)));
        };
        place(horizontalScrollBar(), content.width(), port.width(), centre_.x() * zoom_);
        place(verticalScrollBar(), content.height(), port.height(), centre_.y() * zoom_);
        syncing_ = false;
        // Needed here because the scroll handler, which normally repaints, returns early during
        // the layout.
        viewport()->update();
    }

    QImage picture_;
    double zoom_ = 1.0;
    // In picture coordinates and fractional, so repeated zooming does not build up the rounding of
    // the bars.
    QPointF centre_;
    bool syncing_ = false;
    bool dragging_ = false;
    // Viewport position of the last drag event, not of the press; each move scrolls only by the
    // difference since then.
    QPoint dragFrom_;
};

// copy() makes a deep copy, needed because a QImage can refer to a pixel buffer it does not own.
// The view's QImage then shares this copy's pixels.
TPictureWindow::TPictureWindow(QWidget* parent, const QImage& picture, const QString& caption)
    : QWidget(parent, Qt::Window), picture_(picture.copy()) {
    // The object must be created with new, and pointers to it are invalid after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(caption);

    fitButton_ = new QPushButton(tr("适合窗口"), this);
    actualButton_ = new QPushButton(QStringLiteral("100%"), this);
    zoomLabel_ = new QLabel(this);
    // Keeps the keyboard focus on the view after a click, so the arrow keys go on scrolling. Keys
    // the view ignores travel up to keyPressEvent() of this window.
    for (QPushButton* b : {fitButton_, actualButton_}) b->setFocusPolicy(Qt::NoFocus);
    connect(fitButton_, &QPushButton::clicked, this, &TPictureWindow::Fit);
    connect(actualButton_, &QPushButton::clicked, this, &TPictureWindow::ActualSize);

    view_ = new TPictureView(this, picture_);
    view_->OnZoom = [this] { ShowZoom(); };

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 4, 6, 4);
    bar->addWidget(fitButton_);
    bar->addWidget(actualButton_);
    bar->addSpacing(8);
    bar->addWidget(zoomLabel_);
    bar->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(view_, 1);
    view_->setFocus();
    // The view does not call OnZoom while it is built, so the label gets its first text here.
    ShowZoom();

    // As large as the picture at 100 % needs, within most of the screen.
    QSize wanted = picture_.size() + QSize(0, bar->sizeHint().height());
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        const QSize room = screen->availableGeometry().size() * 0.9;
        wanted = wanted.boundedTo(room);
    }
    // The minimum is applied last, so even a tiny picture gets a usable window.
    resize(wanted.expandedTo(QSize(320, 240)));
}

TPictureWindow::~TPictureWindow() = default;

double TPictureWindow::Zoom() const { return view_->Zoom(); }
void TPictureWindow::SetZoom(double zoom, QPointF at) { view_->SetZoom(zoom, at); }
void TPictureWindow::Fit() { view_->Fit(); }
void TPictureWindow::ActualSize() {
    view_->SetZoom(1.0, QPointF(view_->viewport()->width() / 2.0, view_->viewport()->height() / 2.0));
}
void TPictureWindow::CentreOn(QPointF picturePoint) { view_->CentreOn(picturePoint); }
// The viewport, not the scroll area, because positions for SetZoom() and PicturePointAt() count
// from its corner.
QWidget* TPictureWindow::View() const { return view_->viewport(); }
QPointF TPictureWindow::PicturePointAt(QPointF viewPos) const { return view_->PictureAt(viewPos); }

void TPictureWindow::ShowZoom() {
    zoomLabel_->setText(QStringLiteral("%1%").arg(std::lround(view_->Zoom() * 100)));
}

void TPictureWindow::keyPressEvent(QKeyEvent* event) {
    const QPointF middle(View()->width() / 2.0, View()->height() / 2.0);
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
        case Qt::Key_Escape: close(); return;
        case Qt::Key_F: Fit(); return;
        case Qt::Key_1: ActualSize(); return;
        case Qt::Key_0:
            if (ctrl) ActualSize();
            // A plain 0 is consumed without effect.
            return;
        case Qt::Key_Plus:
        // The = key is accepted so that zooming in works without Shift on layouts where + shares
        // that key.
        case Qt::Key_Equal: SetZoom(Zoom() * kWheelStep, middle); return;
        case Qt::Key_Minus: SetZoom(Zoom() / kWheelStep, middle); return;
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace tk
