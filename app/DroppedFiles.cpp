#include "DroppedFiles.h"

#include "sdk/FaceSDK_Format.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace {
bool IsPictureFile(const QString& path) { return PictureReaderFor(path) != TPictureReader::None; }

// Names in the order a file manager shows them: runs of digits by value (img2 before img10),
// the rest without regard to case. Done here: the collator's numeric mode depends on the locale.
bool NameBefore(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // Compare by value: leading zeros dropped, then by length, then digit by digit.
            QStringView da = QStringView(a).mid(i, ei - i), db = QStringView(b).mid(j, ej - j);
            while (da.size() > 1 && da.front() == u'0') da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0') db = db.mid(1);
            if (da.size() != db.size()) return da.size() < db.size();
            if (const int c = da.compare(db); c != 0) return c < 0;
            i = ei;
            j = ej;
            continue;
        }
        const int c = QStringView(a).mid(i, 1).compare(QStringView(b).mid(j, 1), Qt::CaseInsensitive);
        if (c != 0) return c < 0;
        ++i;
        ++j;
    }
    if ((a.size() - i) != (b.size() - j)) return (a.size() - i) < (b.size() - j);
    return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

QStringList PictureFilesIn(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::Files);
    std::sort(names.begin(), names.end(), NameBefore);
    QStringList files;
    for (const QString& name : names) {
        const QString path = QDir(folder).filePath(name);
        if (IsPictureFile(path)) files << path;
    }
    return files;
}
}  // namespace

std::optional<QString> SingleDroppedFile(const QStringList& paths) {
    if (paths.size() != 1 || QFileInfo(paths.front()).isDir()) return std::nullopt;
    return paths.front();
}

QStringList GalleryEnrolFiles(const QStringList& paths) {
    if (const auto single = SingleDroppedFile(paths)) return {*single};
    QStringList files;
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir())
            files << PictureFilesIn(path);
        else if (IsPictureFile(path))
            files << path;
    }
    return files;
}
