/*
 * Runs the main window's whole life inside one call.
 */
#include "Program.h"

#include "Main.h"
#include "toolkit/Application.h"

#include <QApplication>

int RunMainWindow(QApplication& app, const std::function<void(TMainForm&)>& onShown) {
    int code = 0;
    {
        // Scoped so that the form is destroyed before the leak report.
        TMainForm MainForm;
        MainForm.show();
        if (onShown) onShown(MainForm);
        code = app.exec();
    }
    tk::ReportMemoryLeaks();
    return code;
}
