// Tamblet: a desktop tool for trying out still-picture face recognition.
// `Tamblet [--lang en] [FILE [FILE2]]` loads FILE into slot 1 and FILE2 into slot 2.
#include "CommandLine.h"
#include "Language.h"
#include "Main.h"
#include "Program.h"
#include "base/HugePageHeap.h"
#include "toolkit/Application.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    base::UseHugePageHeap();  // the networks' start and first analysis write fresh memory
    tk::ReportMemoryLeaksOnShutdown(true);
    QApplication app(argc, argv);
    tk::InitApplication(app, QStringLiteral(TAMBLET_PRODUCT_NAME), QStringLiteral(TAMBLET_VERSION));
    // English texts when the user asks for them (Language.h); the originals otherwise.
    const TTranslation translation(WantsEnglish(QCoreApplication::arguments()));
    const QStringList files = PictureArguments(QCoreApplication::arguments());
    return RunMainWindow(app, [&](TMainForm& form) { form.OpenAtStart(files); });
}
