// Tamblet: a desktop tool for trying out still-picture face recognition.
#include "Language.h"
#include "Program.h"
#include "toolkit/Application.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    tk::ReportMemoryLeaksOnShutdown(true);
    QApplication app(argc, argv);
    tk::InitApplication(app, QStringLiteral(TAMBLET_PRODUCT_NAME), QStringLiteral(TAMBLET_VERSION));
    // English texts when the user asks for them (Language.h); the originals otherwise.
    const TTranslation translation(WantsEnglish(QCoreApplication::arguments()));
    return RunMainWindow(app);
}
