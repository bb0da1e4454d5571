#pragma once
// The language of the window's texts. The texts in the code are the originals (Chinese); an
// English translation, built into the program, replaces them when the user asks for English:
// - `--lang en` or `--lang=en` on the command line (any other value keeps the originals);
// - without that option, LANGUAGE when it is set and not empty, else LANG: English when the
//   value starts with "en".
// WantsEnglish decides from the arguments and the two variables' values. TTranslation installs
// the English translation into the application for its lifetime (nothing when not wanted).
#include <QString>
#include <QStringList>
#include <memory>

class QTranslator;

bool WantsEnglish(const QStringList& args, const QString& language, const QString& lang);
// The same from the process's environment.
bool WantsEnglish(const QStringList& args);

class TTranslation {
public:
    explicit TTranslation(bool english);
    ~TTranslation();
    TTranslation(const TTranslation&) = delete;
    TTranslation& operator=(const TTranslation&) = delete;

    // True when the English translation is in force.
    bool Installed() const { return installed_; }

private:
    std::unique_ptr<QTranslator> translator_;
    bool installed_ = false;
};
