#pragma once
// TFileDropTarget: files dropped from a file manager onto one or more widgets.
//
// - Attach(widget) makes the widget take drops through this target. A drag is accepted (the
//   pointer shows the copy cursor) when it carries at least one local file or folder, and
//   refused (the no-drop cursor) otherwise; a widget's own drops of other data (text into an
//   edit field) keep working.
// - OnDropFiles receives the local paths of one drop, in the order the drag gave them. It runs
//   after the drop has been answered (queued on the event loop), so the drag source is never
//   held up by slow work, and through tk::RunHandler, so an exception is shown as any handler's
//   is and the window stays usable.
// - While an action is running or a modal window is up (tk::UserActionsHeld), drags are refused;
//   a drop taken just before then is handed over once that has ended.
// The target is a QObject owned by its parent; a handler queued when it is destroyed is dropped.
#include <QObject>
#include <QStringList>
#include <functional>

class QMimeData;
class QWidget;

namespace tk {

class TFileDropTarget : public QObject {
    Q_OBJECT
public:
    explicit TFileDropTarget(QObject* owner, const QString& name = QString());

    std::function<void(const QStringList& paths)> OnDropFiles;

    void Attach(QWidget* widget);
    // The local files and folders a drag carries (empty when it carries none).
    static QStringList LocalPaths(const QMimeData* data);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kHeldRetryMs = 50;
    void Deliver(const QStringList& paths);
};

}  // namespace tk
