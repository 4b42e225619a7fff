#include "session/autostart.h"

#include "files/whole_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

QString executablePath()
{
    return QCoreApplication::applicationFilePath();
}

bool inBuildTree(const QString& executablePath)
{
    QDir folder = QFileInfo(executablePath).absoluteDir();
    do {
        if (folder.exists(QStringLiteral("CMakeCache.txt")))
            return true;
    } while (folder.cdUp());
    return false;
}

QString autostartEntryPath()
{
    const QString configHome =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configHome).filePath(QStringLiteral("autostart/ombrel.desktop"));
}

namespace {

// A string value (TryExec, for one) that holds `text` as it is.
QString desktopStringValue(const QString& text)
{
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'\n', QStringLiteral("\\n"));
    return escaped;
}

} // namespace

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

namespace {

// A log-on entry is a few hundred bytes; a bigger file at its path is someone else's.
constexpr qint64 kLargestEntryBytes = 64 * 1024;

struct ExistingEntry
{
    // What keeps the program from replacing it; Written when nothing does.
    Autostart refusal = Autostart::Written;
    // The entry as it is on disk; empty when there is none.
    QByteArray bytes;
    // The lines of an entry in which the user turned start at log-on off (as a session's
    // settings do); empty when there is none or it is on.
    QStringList turnedOff;
};

ExistingEntry readExistingEntry(const QString& path)
{
    // Not through a link, and not stuck on a pipe someone put there.
    const int fd =
        open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        return {errno == ELOOP ? Autostart::Link : Autostart::NotOurs, {}, {}};
    }
    const auto closed = qScopeGuard([fd] { close(fd); });
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestEntryBytes)
        return {Autostart::NotOurs, {}, {}};
    if (info.st_uid != getuid())
        return {Autostart::OtherOwner, {}, {}};
    QFile existing;
    if (!existing.open(fd, QIODevice::ReadOnly))
        return {Autostart::NotOurs, {}, {}};
    const QByteArray bytes = existing.read(kLargestEntryBytes + 1);
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(bytes);
    if (bytes.size() > kLargestEntryBytes || utf8.hasError() || bytes.contains('\0'))
        return {Autostart::NotOurs, {}, {}};
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QString setting = line.trimmed();
        if (setting == QStringLiteral("Hidden=true") ||
            setting == QStringLiteral("X-GNOME-Autostart-enabled=false"))
            return {Autostart::Written, bytes, lines};
    }
    return {Autostart::Written, bytes, {}};
}

} // namespace

Autostart registerAutostart(const QString& executablePath)
{
    const QString path = autostartEntryPath();
    const ExistingEntry existing = readExistingEntry(path);
    if (existing.refusal != Autostart::Written)
        return existing.refusal;
    // A choice the user made stays; only the program's place is brought up to date.
    QStringList lines = existing.turnedOff;
    if (lines.isEmpty()) {
        // The application menu's entry, pointed at this very executable: the log-on entry
        // then shows the same name, icon and comment as the menu.
        QFile menuEntry(QStringLiteral(":/ombrel.desktop"));
        if (!menuEntry.open(QIODevice::ReadOnly))
            return Autostart::NotWritten;
        lines = QString::fromUtf8(menuEntry.readAll()).split(u'\n', Qt::SkipEmptyParts);
        lines.append(QStringLiteral("X-GNOME-Autostart-enabled=true"));
    }
    // Only the main group: an action group has Exec lines of its own.
    bool mainGroup = false;
    for (auto line = lines.begin(); line != lines.end();) {
        if (line->startsWith(u'['))
            mainGroup = *line == QStringLiteral("[Desktop Entry]");
        if (mainGroup && line->startsWith(QStringLiteral("TryExec="))) {
            line = lines.erase(line);
            continue;
        }
        if (mainGroup && line->startsWith(QStringLiteral("Exec="))) {
            *line = QStringLiteral("Exec=") + desktopExecValue(executablePath);
            // Left behind after the program was removed, the entry then does nothing.
            line =
                lines.insert(line, QStringLiteral("TryExec=") + desktopStringValue(executablePath));
            ++line;
        }
        ++line;
    }

    const QByteArray entry = (lines.join(u'\n') + u'\n').toUtf8();
    // Each start registers again: an entry that is already right is not written anew, which
    // would cost the start a synced write for nothing.
    if (entry == existing.bytes)
        return Autostart::Unchanged;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()) || !writeWholeFile(path, entry).succeeded())
        return Autostart::NotWritten;
    return Autostart::Written;
}

} // namespace platform
