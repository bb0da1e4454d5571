/*
 * Asks the user for a file, or plays back prepared answers without showing a window. Execute()
 * picks one of the two ways by a flag; on both, FileName changes only when a file was chosen. The
 * flag, the answer queue and the call counter belong to the process, not to one dialog object, and
 * nothing locks them.
 */
#include "OpenDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <stdexcept>

namespace tk {
namespace {
bool g_scripted = false;
std::deque<std::optional<QString>> g_answers;
int g_executeCount = 0;
}  // namespace

TOpenDialog::TOpenDialog(QObject* owner, const QString& name) : QObject(owner) {
    setObjectName(name);
}

QStringList TOpenDialog::QtNameFilters() const {
    QStringList filters;
    const QStringList parts = Filter.split(QLatin1Char('|'));
    // Descriptions sit at even indexes, their patterns at the next odd one. A last description
    // without patterns is dropped, and an empty Filter splits into one empty part, so it yields no
    // filters. "Pictures|*.jpg;*.bmp" becomes "Pictures (*.jpg *.bmp)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (auto& p : patterns) p = p.trimmed();
        // Qt takes the patterns from the last parenthesised group, so a description that has
        // parentheses of its own stays intact.
        filters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return filters;
}

std::unique_ptr<QFileDialog> TOpenDialog::CreateFileDialog(QWidget* parent) const {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // As the classic open dialog: a typed name need not exist; the reader decides what happens.
    dialog->setFileMode(QFileDialog::AnyFile);
    const QStringList filters = QtNameFilters();
    if (!filters.isEmpty()) {
        dialog->setNameFilters(filters);
        dialog->selectNameFilter(filters.first());
    }
    return dialog;
}

bool TOpenDialog::Execute() {
    // Counted before the outcome is known, so cancelled calls and calls that throw are included.
    // Neither ScriptAnswers() nor StopScripting() resets it.
    ++g_executeCount;
    if (g_scripted) {
        if (g_answers.empty()) throw std::logic_error("TOpenDialog: no scripted answer left");
        std::optional<QString> answer = std::move(g_answers.front());
        g_answers.pop_front();
        if (!answer) return false;
        FileName = *answer;
        return true;
    }
    auto dialog = CreateFileDialog(QApplication::activeWindow());
    if (dialog->exec() != QDialog::Accepted) return false;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty()) return false;
    FileName = files.first();
    return true;
}

void TOpenDialog::ScriptAnswers(std::deque<std::optional<QString>> answers) {
    g_scripted = true;
    // Replaces answers left from an earlier script instead of adding to them.
    g_answers = std::move(answers);
}

void TOpenDialog::StopScripting() {
    g_scripted = false;
    g_answers.clear();
}

int TOpenDialog::ExecuteCount() { return g_executeCount; }

}  // namespace tk
