/*
 * Sets up thin controls over Qt widgets and leads their events to the owner's callbacks through
 * RunHandler. TImage paints the bitmap held by its TPicture, and TPicture in turn asks its TImage
 * for a repaint whenever the bitmap is replaced or handed out for drawing.
 */
#include "Controls.h"

#include "toolkit/Application.h"
#include "toolkit/Bitmap.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

namespace tk {

TPanel::TPanel(QWidget* parent, const QString& name, TBevel bevel) : QFrame(parent) {
    setObjectName(name);
    if (bevel == TBevel::Raised) {
        setFrameStyle(QFrame::Panel | QFrame::Raised);
        setLineWidth(1);
    } else {
        setFrameStyle(QFrame::NoFrame);
    }
}

TLabel::TLabel(QWidget* parent, const QString& name, const QString& text) : QLabel(text, parent) {
    setObjectName(name);
    // Vertically centred: the CJK font's line is taller than its glyphs and the labels are
    // barely taller than one line.
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
}

TSplitter::TSplitter(QWidget* parent, const QString& name) : QFrame(parent) {
    setObjectName(name);
    setFrameStyle(QFrame::NoFrame);
    setCursor(Qt::SplitHCursor);
}

TButton::TButton(QWidget* parent, const QString& name, const QString& text) : QPushButton(text, parent) {
    setObjectName(name);
    // An auto-default button in a dialog could be pressed by the Enter key.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { RunHandler([this] { Click(); }); });
}

void TButton::Click() {
    if (OnClick) OnClick(this);
}

TEdit::TEdit(QWidget* parent, const QString& name, const QString& text) : QLineEdit(text, parent) {
    setObjectName(name);
}

TPicture::TPicture(TImage& owner) : owner_(owner) {}
TPicture::~TPicture() = default;

void TPicture::Assign(const TBitmap* source) {
    if (source) {
        // The copy is finished before the old bitmap is released, so an exception leaves the
        // picture as it was, and source may even be the bitmap held now.
        auto copy = std::make_unique<TBitmap>();
        copy->Assign(*source);
        bitmap_ = std::move(copy);
    } else {
        bitmap_.reset();
    }
    owner_.update();
}

TBitmap* TPicture::Bitmap() {
    if (!bitmap_) bitmap_ = std::make_unique<TBitmap>();
    // Only this call schedules the repaint; later drawing through a kept pointer does not. The
    // pointer ends with the next Assign.
    owner_.update();
    return bitmap_.get();
}

bool TPicture::Empty() const { return !bitmap_ || bitmap_->Empty(); }

TImage::TImage(QWidget* parent, const QString& name) : QWidget(parent), picture_(*this) {
    setObjectName(name);
}

TImage::~TImage() = default;

void TImage::paintEvent(QPaintEvent*) {
    // Empty() also covers a missing bitmap, so Graphic() is not null below.
    if (picture_.Empty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretched to the whole control, aspect ratio not kept.
    painter.drawImage(rect(), picture_.Graphic()->View());
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event) {
    // Without a handler, or for another button, Qt's default handling applies, which treats the
    // event as a press.
    if (event->button() != Qt::LeftButton || !OnDblClick) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    RunHandler([this] { OnDblClick(this); });
}

}  // namespace tk
