#include "platform/autostart.h"

#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace platform {

QString autostartEntryPath()
{
    const QString configHome = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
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
    const QString path = autostartEntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=局域网即时通信\n"
                                         "Comment=Ombrel LAN messenger\n"
                                         "Exec=%1\n"
                                         "Icon=ombrel\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(desktopExecValue(executablePath));
    file.write(entry.toUtf8());
    return file.commit();
}

} // namespace platform
