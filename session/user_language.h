#pragma once

#include <QString>

class QCoreApplication;

namespace platform {

// One of the program's own texts in the user's language, Chinese or English, chosen as Qt
// chooses its own words ("Usage:", "Options:", its errors): LANGUAGE, LC_ALL, LC_MESSAGES,
// LANG. For the front ends' own texts (options, usage, their errors); the history's lines
// are Chinese everywhere.
QString inUserLanguage(const QString& english, const QString& chinese);

// Qt's own texts (a message box's Yes and No, the file dialog, the command-line parser's
// errors) in the system locale's language, like the rest of the program. Where Qt's
// translations are not installed (Debian's qt6-translations-l10n) they stay English.
void installQtTranslations(QCoreApplication& app);

} // namespace platform
