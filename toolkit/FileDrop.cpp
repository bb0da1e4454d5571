/*
 * Turns drag and drop events on attached widgets into calls of OnDropFiles. The event filter
 * answers the drag source at once and queues the paths; Deliver then holds them until no user
 * action is running before it calls the handler.
 */
#include "FileDrop.h"

#include "toolkit/Application.h"
#include "toolkit/BackgroundWork.h"

#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace tk {

TFileDropTarget::TFileDropTarget(QObject* owner, const QString& name) : QObject(owner) { setObjectName(name); }

void TFileDropTarget::Attach(QWidget* widget) {
    // Without this, Qt sends the widget no drag events for the filter to see.
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

QStringList TFileDropTarget::LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data || !data->hasUrls()) return paths;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty()) paths << url.toLocalFile();
    return paths;
}

bool TFileDropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            // Anything without local files goes on to the widget itself (text into a name field).
            if (LocalPaths(drag->mimeData()).isEmpty()) return false;
            if (UserActionsHeld()) {
                drag->ignore();
                // Returning true keeps the event from the widget, which might otherwise accept the
                // drag itself.
                return true;
            }
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            const QStringList paths = LocalPaths(drop->mimeData());
            if (paths.isEmpty()) return false;
            if (UserActionsHeld()) {
                drop->ignore();
                return true;
            }
            // Forces a copy even if the source proposed a move, after which it might remove its
            // originals.
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The paths are captured by value because the event and its mime data are gone when
            // the call runs.
            QMetaObject::invokeMethod(this, [this, paths] { Deliver(paths); }, Qt::QueuedConnection);
            return true;
        }
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

void TFileDropTarget::Deliver(const QStringList& paths) {
    // Taken before an action began that still runs: it waits for that action's end.
    if (UserActionsHeld()) {
        // Tries again every 50 ms for as long as actions are held; the timer is bound to this
        // object and does not fire after its destruction.
        QTimer::singleShot(kHeldRetryMs, this, [this, paths] { Deliver(paths); });
        return;
    }
    if (OnDropFiles) RunHandler([&] { OnDropFiles(paths); });
}

}  // namespace tk
