/*
 * Walks the words once; a flag, cleared by the first "--", decides whether dashes still matter.
 */
#include "CommandLine.h"

QStringList PictureArguments(const QStringList& args) {
    QStringList files;
    bool options = true;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && a == QLatin1String("--lang")) {
            // Skips the value too: `--lang en a.png` yields only a.png.
            ++i;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            continue;
        } else {
            files << a;
        }
    }
    return files;
}
