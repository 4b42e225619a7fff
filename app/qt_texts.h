#pragma once

class QCoreApplication;

// Qt's own texts (a message box's Yes and No, the file dialog) in the system locale's
// language, like the rest of the program. Where Qt's translations are not installed
// (Debian's qt6-translations-l10n) they stay English.
void installQtTranslations(QCoreApplication& app);
