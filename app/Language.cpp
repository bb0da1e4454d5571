/*
 * Decides the language from the arguments first and the environment second, then keeps the
 * translator installed while a TTranslation lives.
 */
#include "Language.h"

#include <QCoreApplication>
#include <QTranslator>
#include <optional>

namespace {
bool StartsWithEn(const QString& value) { return value.startsWith(QLatin1String("en")); }
}  // namespace

bool WantsEnglish(const QStringList& args, const QString& language, const QString& lang) {
    // The last --lang wins, as with most command-line options.
    std::optional<QString> chosen;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // A trailing `--lang` without a value is ignored, so an earlier choice stands.
        if (a == QLatin1String("--lang") && i + 1 < args.size())
            chosen = args[++i];
        else if (a.startsWith(QLatin1String("--lang=")))
            chosen = a.mid(7);
    }
    // Exact match, unlike the prefix test below: `--lang en_GB` gives false even when LANG is
    // en_US.
    if (chosen) return *chosen == QLatin1String("en");
    // LANGUAGE is a priority list (en_GB:de); its first entry leads, as gettext reads it.
    if (!language.isEmpty()) return StartsWithEn(language);
    return StartsWithEn(lang);
}

bool WantsEnglish(const QStringList& args) {
    return WantsEnglish(args, qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LANG"));
}

TTranslation::TTranslation(bool english) {
    if (!english) return;
    translator_ = std::make_unique<QTranslator>();
    // On a failed load installed_ stays false, so the original texts remain and the destructor has
    // nothing to remove.
    if (translator_->load(QStringLiteral(":/i18n/tamblet_en.qm")))
        installed_ = QCoreApplication::installTranslator(translator_.get());
}

TTranslation::~TTranslation() {
    if (installed_) QCoreApplication::removeTranslator(translator_.get());
}
