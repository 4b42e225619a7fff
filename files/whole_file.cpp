#include "files/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

bool writeInPlace(const QString& path, const QByteArray& bytes)
{
    const int fd = open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    const bool ok = done == bytes.size() && ftruncate(fd, off_t(done)) == 0 && fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

} // namespace

bool writeWholeFile(const QString& path, const QByteArray& bytes, LockedFolder lockedFolder)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly))
        return file.write(bytes) == bytes.size() && file.commit();
    // A shared folder or a root-owned one: no temporary file can go beside the file.
    const QString folder = QFileInfo(path).absolutePath();
    if (lockedFolder == LockedFolder::WriteInPlace &&
        access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return writeInPlace(path, bytes);
    return false;
}

} // namespace platform
