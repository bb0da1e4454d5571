#pragma once
// Drags and drops delivered to a widget as the platform delivers them: enter, move, leave and
// drop events that carry the dragged data; the window's handler for a drop runs once the event
// loop turns (FinishDrop).
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <memory>

inline std::unique_ptr<QMimeData> FilesData(const QStringList& paths) {
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const QString& p : paths) urls << QUrl::fromLocalFile(p);
    data->setUrls(urls);
    return data;
}

inline std::unique_ptr<QMimeData> TextData(const QString& text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    return data;
}

struct DragAnswer {
    bool accepted = false;
    Qt::DropAction action = Qt::IgnoreAction;
};

// As the platform does it: the enter event goes to the widget under the pointer and on up to
// the first one (itself or a parent) that takes it; moves and the drop then go to that one.
inline bool Enter(QWidget* widget, const QMimeData& data) {
    QDragEnterEvent enter(widget->rect().center(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                          Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &enter);
    return enter.isAccepted();
}

// Enter, move and leave over the widget's middle: whether the drag is taken there (the
// platform shows the drop cursor then) and with which action.
inline DragAnswer DragOver(QWidget* widget, const QMimeData& data) {
    DragAnswer answer;
    if (Enter(widget, data)) {
        QDragMoveEvent move(widget->rect().center(), Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data,
                            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
        answer = {move.isAccepted(), move.dropAction()};
    }
    QDragLeaveEvent leave;
    QApplication::sendEvent(widget, &leave);
    return answer;
}

// Enter, then the drop itself; true when it was taken.
inline bool DropOn(QWidget* widget, const QMimeData& data) {
    if (!Enter(widget, data)) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(widget, &leave);
        return false;
    }
    QDropEvent drop(QPointF(widget->rect().center()), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(widget, &drop);
    return drop.isAccepted();
}

// Lets the queued drop handler run.
inline void FinishDrop() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

inline bool DropFiles(QWidget* widget, const QStringList& paths) {
    const auto data = FilesData(paths);
    const bool taken = DropOn(widget, *data);
    FinishDrop();
    return taken;
}
