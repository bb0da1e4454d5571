#pragma once
// The file-open dialog component of a form: not visible itself; Execute() shows a modal
// QFileDialog and keeps the chosen path in FileName.
//
// - Filter: "description|patterns" entries, patterns separated by ";" ("Pictures|*.jpg;*.bmp"),
//   entries joined by "|". QtNameFilters() turns each entry into Qt's "description (p1 p2)".
//   The first entry is the one selected when the dialog opens. No title, initial folder or
//   default extension of its own.
// - Execute(): true when the user chose a file (FileName holds its path), false when cancelled
//   (FileName unchanged).
// - Scripted answers (tests): while ScriptAnswers is in force, Execute() shows nothing and takes
//   the next answer from the queue: a path, or std::nullopt for cancel. An empty queue then
//   throws std::logic_error, so a test never hangs on a modal dialog. StopScripting() returns
//   to the real dialog. ExecuteCount() counts every Execute() call of any dialog.
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

namespace tk {

class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner, const QString& name = QString());

    QString Filter;
    QString FileName;

    bool Execute();

    QStringList QtNameFilters() const;
    // The dialog Execute() shows, set up from the properties.
    std::unique_ptr<QFileDialog> CreateFileDialog(QWidget* parent) const;

    static void ScriptAnswers(std::deque<std::optional<QString>> answers);
    static void StopScripting();
    static int ExecuteCount();
};

}  // namespace tk
