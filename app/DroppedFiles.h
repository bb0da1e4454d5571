#pragma once
// What files dropped on the window mean for its places.
// - SingleDroppedFile(paths): for a picture slot or the identification picture, which take one
//   file: that file's path when the drop is exactly one entry and not a folder; otherwise
//   nothing, and the window tells the user to drop one file.
// - GalleryEnrolFiles(paths): for the gallery, the files to enrol one after another. One file
//   dropped alone is taken as it is, so the extension rule of the open dialog applies to it
//   unchanged. In a drop of several entries, or of a folder, only picture files (by the
//   extension rule) are taken: files in the order dropped, a folder's files by name (numbers
//   by value: img2 before img10); sub-folders and hidden files are left out.
#include <QString>
#include <QStringList>
#include <optional>

std::optional<QString> SingleDroppedFile(const QStringList& paths);
QStringList GalleryEnrolFiles(const QStringList& paths);
