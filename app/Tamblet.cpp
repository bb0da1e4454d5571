// Tamblet: a desktop tool for trying out still-picture face recognition.
#include "Program.h"
#include "toolkit/Application.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    tk::ReportMemoryLeaksOnShutdown(true);
    QApplication app(argc, argv);
    tk::InitApplication(app, QStringLiteral(TAMBLET_PRODUCT_NAME), QStringLiteral(TAMBLET_VERSION));
    return RunMainWindow(app);
}
