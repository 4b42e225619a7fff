#include "files/new_file.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// The names tried for one file before giving up: a folder holding a thousand copies of a
// name has room for another only by the user's cleaning it.
constexpr int kMostCopies = 999;
// Longer than this after its last dot, and a name has no extension to keep.
constexpr int kMostExtensionCharacters = 16;

bool unsafeCharacter(QChar c)
{
    const QChar::Category category = c.category();
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
           c == u'/' || c == u'\\';
}

// `text` cut to at most `bytes` bytes on the disk, between whole characters.
QString cutToBytes(QString text, int bytes)
{
    while (!text.isEmpty() && QFile::encodeName(text).size() > bytes) {
        text.chop(1);
        if (!text.isEmpty() && text.back().isHighSurrogate())
            text.chop(1);
    }
    return text;
}

} // namespace

QString safeLocalName(const QString& offered)
{
    QString name;
    name.reserve(offered.size());
    for (const QChar c : offered)
        name += unsafeCharacter(c) ? QChar(u'_') : c;
    qsizetype first = 0;
    while (first < name.size() && (name[first] == u'.' || name[first].isSpace()))
        ++first;
    name.remove(0, first);
    while (!name.isEmpty() && (name.back() == u'.' || name.back().isSpace()))
        name.chop(1);
    if (name.isEmpty())
        return QStringLiteral("未命名文件");
    if (QFile::encodeName(name).size() <= kMostNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension =
        dot > 0 && name.size() - dot <= kMostExtensionCharacters ? name.sliced(dot) : QString();
    const QString base = name.first(name.size() - extension.size());
    return cutToBytes(base, kMostNameBytes - int(QFile::encodeName(extension).size())) + extension;
}

namespace {

// The first of `name`, "base (2).ext", "base (3).ext"... in `folder` that `make` (openat or
// mkdirat in the folder's descriptor) makes anew: `make` gives a descriptor (or 0 for a
// folder) or -1 with errno, EEXIST where the name is taken.
template <typename Make> NewFile makeNew(const QString& folder, const QString& name, Make make)
{
    NewFile made;
    const int folderFd =
        open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        made.error = errno;
        return made;
    }
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot > 0 ? name.sliced(dot) : QString();
    const QString base = name.first(name.size() - extension.size());
    made.error = EEXIST;
    for (int copy = 1; copy <= kMostCopies && made.error == EEXIST; ++copy) {
        const QString candidate =
            copy == 1 ? name : base + QStringLiteral(" (%1)").arg(copy) + extension;
        made.fd = make(folderFd, QFile::encodeName(candidate).constData());
        if (made.fd >= 0) {
            made.error = 0;
            made.path = (folder.endsWith(u'/') ? folder : folder + u'/') + candidate;
        } else {
            made.error = errno;
        }
    }
    close(folderFd);
    return made;
}

} // namespace

NewFile createNewFile(const QString& folder, const QString& name)
{
    // O_EXCL with O_CREAT also refuses a symbolic link of that name, dangling or not.
    return makeNew(folder, name, [](int folderFd, const char* candidate) {
        return openat(folderFd, candidate, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    });
}

NewFile createNewFolder(const QString& folder, const QString& name)
{
    // mkdirat never follows a link in the name's place either: it fails with EEXIST.
    NewFile made = makeNew(folder, name, [](int folderFd, const char* candidate) {
        return mkdirat(folderFd, candidate, 0777) == 0 ? 0 : -1;
    });
    made.fd = -1;
    return made;
}

qint64 freeBytes(const QString& folder)
{
    struct statvfs disk;
    if (statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return -1;
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

} // namespace platform
