/*
 * Picks a wording by the default locale's first interface language, and loads Qt's own
 * translations for that locale.
 */
#include "session/user_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {

QString inUserLanguage(const QString& english, const QString& chinese)
{
    // Only the top preference counts: Chinese listed second still gives English. value(0)
    // tolerates an empty list.
    const QLocale language(QLocale().uiLanguages().value(0));
    return language.language() == QLocale::Chinese ? chinese : english;
}

void installQtTranslations(QCoreApplication& app)
{
    // Installing doesn't transfer ownership, so `app` keeps the translator alive.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace platform
