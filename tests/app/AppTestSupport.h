#pragma once
// Shared by the window's test programs: one QApplication per process (offscreen under CTest),
// access to the window's owned objects, and scoped capture of the error box, the leak report,
// the debug channel and the open dialog's answers.
#include "app/Main.h"
#include "toolkit/Application.h"
#include "toolkit/DebugOutput.h"
#include "toolkit/OpenDialog.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <string>
#include <vector>

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "tamblet-app-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        tk::InitApplication(*a, QStringLiteral("Tamblet"), QStringLiteral("1.0.0.0"));
        return a;
    }();
    return *app;
}

// The window's nine owned objects, read through the friend declaration of TMainForm.
struct TMainFormTestAccess {
    static TFaceSDK* Sdk(TMainForm& f) { return f.FFaceSDK.get(); }
    static TFaceModels* Models1(TMainForm& f) { return f.FFaceModels1.get(); }
    static TFaceModels* Models2(TMainForm& f) { return f.FFaceModels2.get(); }
    static TFaceModels* ModelsSou(TMainForm& f) { return f.FFaceModelsSou.get(); }
    static TFaceModels* ModelsLib(TMainForm& f) { return f.FFaceModelsLib.get(); }
    static TFaceBaseInfoList* Info1(TMainForm& f) { return f.FFaceInfo1.get(); }
    static TFaceBaseInfoList* Info2(TMainForm& f) { return f.FFaceInfo2.get(); }
    static TFaceBaseInfoList* InfoSou(TMainForm& f) { return f.FFaceInfoSou.get(); }
    static TFaceBaseInfoList* InfoLib(TMainForm& f) { return f.FFaceInfoLib.get(); }
    static TEngineWarmUp& WarmUp(TMainForm& f) { return f.FEngineWarmUp; }
    static int OwnedObjectCount(TMainForm& f) {
        const void* objects[] = {Sdk(f),   Models1(f), Models2(f), ModelsSou(f), ModelsLib(f),
                                 Info1(f), Info2(f),   InfoSou(f), InfoLib(f)};
        int n = 0;
        for (const void* o : objects) n += o != nullptr;
        return n;
    }
};

// Texts that escaped handlers would have shown in the error box.
class ErrorBoxCapture {
public:
    ErrorBoxCapture() {
        previous_ = tk::SetExceptionHook([this](const QString& text) { texts.push_back(text); });
    }
    ~ErrorBoxCapture() { tk::SetExceptionHook(std::move(previous_)); }
    ErrorBoxCapture(const ErrorBoxCapture&) = delete;
    ErrorBoxCapture& operator=(const ErrorBoxCapture&) = delete;
    QStringList texts;

private:
    tk::ExceptionHook previous_;
};

struct LeakReport {
    QString title;
    QString text;
};

class LeakReportCapture {
public:
    LeakReportCapture() {
        tk::ReportMemoryLeaksOnShutdown(true);
        previous_ = tk::SetLeakReportHook(
            [this](const QString& title, const QString& text) { reports.push_back({title, text}); });
    }
    ~LeakReportCapture() {
        tk::SetLeakReportHook(std::move(previous_));
        tk::ReportMemoryLeaksOnShutdown(false);
    }
    LeakReportCapture(const LeakReportCapture&) = delete;
    LeakReportCapture& operator=(const LeakReportCapture&) = delete;
    std::vector<LeakReport> reports;

private:
    tk::LeakReportHook previous_;
};

class DebugCapture {
public:
    DebugCapture() {
        previous_ = tk::SetDebugSink([this](const std::u16string& msg) { messages.push_back(msg); });
    }
    ~DebugCapture() { tk::SetDebugSink(std::move(previous_)); }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    std::vector<std::u16string> messages;

private:
    tk::DebugSink previous_;
};

// The open dialog answers from a queue (a path, or std::nullopt for cancel) while in scope.
class ScriptedDialog {
public:
    explicit ScriptedDialog(std::deque<std::optional<QString>> answers) {
        tk::TOpenDialog::ScriptAnswers(std::move(answers));
    }
    ~ScriptedDialog() { tk::TOpenDialog::StopScripting(); }
    ScriptedDialog(const ScriptedDialog&) = delete;
    ScriptedDialog& operator=(const ScriptedDialog&) = delete;
};
