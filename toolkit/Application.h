#pragma once
// The application's process-wide services: its identity (name, version), the standard handling
// of an exception that escapes an event handler, the heap's leak report at program end and the
// busy cursor.
//
// - InitApplication(app, name, version): gives the application its name and version (where the
//   desktop shows them) and the window font that every control takes (a CJK-capable family,
//   pixel height 11).
// - RunHandler(handler): runs an event handler. An exception that escapes it is shown with its
//   own text (ShowException) and swallowed, so the window stays usable. Controls call their
//   handlers through it.
// - ShowException(text): a critical message box titled with the application's name; when an
//   exception hook is set, the hook receives the text instead and no box appears (tests).
// - ReportMemoryLeaksOnShutdown(on) / ReportMemoryLeaks(): when switched on and tracked heap
//   blocks are still live, a message box titled "Unexpected Memory Leak" lists them by size
//   (tk::LeakReportText); nothing when every block was released. A leak hook receives title and
//   text instead of the box. Returns whether a report was made.
// - TBusyCursor: the wait cursor for its lifetime (nestable, as Qt's override cursor stack).
// All of this is for the user-interface thread.
#include <QString>
#include <functional>

class QApplication;

namespace tk {

inline constexpr const char* kUiFontFamily = "Noto Sans CJK SC";
inline constexpr int kUiFontPixelHeight = 11;

void InitApplication(QApplication& app, const QString& name, const QString& version);
QString ApplicationTitle();

using ExceptionHook = std::function<void(const QString& text)>;
// Installs a hook and returns the previous one; an empty hook restores the message box.
ExceptionHook SetExceptionHook(ExceptionHook hook);
void ShowException(const QString& text);
void RunHandler(const std::function<void()>& handler);

using LeakReportHook = std::function<void(const QString& title, const QString& text)>;
LeakReportHook SetLeakReportHook(LeakReportHook hook);
void ReportMemoryLeaksOnShutdown(bool on);
bool ReportMemoryLeaks();

class TBusyCursor {
public:
    TBusyCursor();
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;
};

}  // namespace tk
