/*
 * Searches PATH for smbclient anew at each call, and gives the running program's own file path.
 */
#include "platform/system_facilities.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace platform {

bool messengerServiceAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("smbclient")).isEmpty();
}

QString executablePath()
{
    return QCoreApplication::applicationFilePath();
}

} // namespace platform
