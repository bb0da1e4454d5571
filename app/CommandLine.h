#pragma once
// The picture files on Tamblet's command line: `Tamblet [--lang L] [FILE [FILE2 …]]`, as a file
// manager's "Open with" passes them (the menu entry's Exec=Tamblet %F).
// PictureArguments(args): args as QCoreApplication::arguments() gives them (the program first,
// Qt's own options already taken out); the operands in their order. "--lang L" and "--lang=L"
// are the language's (Language.h); other words that start with "-" are options this program
// does not know and are left out; after "--" every word is a file.
#include <QStringList>

QStringList PictureArguments(const QStringList& args);
