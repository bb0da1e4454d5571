#include "FirstPaint.h"

#include <QEvent>
#include <QTimer>

namespace {

// Watches one widget until its first paint event, queues the action, then goes away.
class TFirstPaintWatch : public QObject {
public:
    TFirstPaintWatch(QWidget& widget, std::function<void()> action)
        : QObject(&widget), action_(std::move(action)) {
        widget.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // Queued: the paint and the hand-over of the window's picture finish first.
            QTimer::singleShot(0, watched, std::move(action_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> action_;
};

}  // namespace

void RunAfterFirstPaint(QWidget& widget, std::function<void()> action) {
    new TFirstPaintWatch(widget, std::move(action));
}
