/*
 * Sets the application's identity and font, and sends errors and leak reports either to a message
 * box or to an installed hook. Event handlers run through RunHandler, which turns whatever they
 * throw into text for ShowException. The hooks and the leak switch are plain globals without a
 * lock, so they must be set and used on one thread.
 */
#include "Application.h"

#include "TrackedHeap.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <exception>

namespace tk {
namespace {
ExceptionHook g_exceptionHook;
LeakReportHook g_leakHook;
bool g_reportLeaks = false;
}  // namespace

void InitApplication(QApplication& app, const QString& name, const QString& version) {
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(version);
    // The desktop entry of the same name carries the icon and the version for the desktop.
    QGuiApplication::setDesktopFileName(name);
    QFont font(QString::fromLatin1(kUiFontFamily));
    font.setPixelSize(kUiFontPixelHeight);
    app.setFont(font);
}

QString ApplicationTitle() { return QCoreApplication::applicationName(); }

ExceptionHook SetExceptionHook(ExceptionHook hook) {
    // The old hook is moved out before the new one takes its place, so a caller can hand it back
    // later to restore it.
    ExceptionHook previous = std::move(g_exceptionHook);
    g_exceptionHook = std::move(hook);
    return previous;
}

void ShowException(const QString& text) {
    if (g_exceptionHook) {
        g_exceptionHook(text);
        return;
    }
    // With no active window the parent is null and the box stands on its own.
    QMessageBox::critical(QApplication::activeWindow(), ApplicationTitle(), text);
}

void RunHandler(const std::function<void()>& handler) {
    // Qt must never see an exception unwind through its event loop; the user sees it instead.
    try {
        handler();
    } catch (const std::exception& e) {
        ShowException(QString::fromUtf8(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown exception"));
    }
}

LeakReportHook SetLeakReportHook(LeakReportHook hook) {
    LeakReportHook previous = std::move(g_leakHook);
    g_leakHook = std::move(hook);
    return previous;
}

void ReportMemoryLeaksOnShutdown(bool on) { g_reportLeaks = on; }

bool ReportMemoryLeaks() {
    if (!g_reportLeaks) return false;
    // The sizes are taken before the title and text are built, so memory used for the report
    // cannot appear in it.
    const auto sizes = LiveBlockSizes();
    if (sizes.empty()) return false;
    const QString title = QStringLiteral("Unexpected Memory Leak");
    const QString text = QString::fromStdString(LeakReportText(sizes));
    if (g_leakHook)
        g_leakHook(title, text);
    else
        QMessageBox::critical(nullptr, title, text);
    return true;
}

TBusyCursor::TBusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TBusyCursor::~TBusyCursor() { QApplication::restoreOverrideCursor(); }

}  // namespace tk
