#include "platform/autostart.h"

#include "platform/whole_file.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace platform {

QString autostartEntryPath()
{
    const QString configHome =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configHome).filePath(QStringLiteral("autostart/ombrel.desktop"));
}

QString desktopExecValue(const QString& executablePath)
{
    // Quoted argument rules of the Desktop Entry format, then the string escape of
    // the file format itself (which doubles every backslash again).
    QString quoted;
    for (const QChar c : executablePath) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    quoted.replace(u'\\', QStringLiteral("\\\\"));
    quoted.replace(u'%', QStringLiteral("%%"));
    return u'"' + quoted + u'"';
}

bool registerAutostart(const QString& executablePath)
{
    // The application menu's entry, pointed at this very executable: the log-on entry
    // then shows the same name, icon and comment as the menu.
    QFile menuEntry(QStringLiteral(":/ombrel.desktop"));
    if (!menuEntry.open(QIODevice::ReadOnly))
        return false;
    QStringList lines = QString::fromUtf8(menuEntry.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines) {
        if (line.startsWith(QStringLiteral("Exec=")))
            line = QStringLiteral("Exec=") + desktopExecValue(executablePath);
    }
    lines.append(QStringLiteral("X-GNOME-Autostart-enabled=true"));

    const QString path = autostartEntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    return writeWholeFile(path, (lines.join(u'\n') + u'\n').toUtf8());
}

} // namespace platform
