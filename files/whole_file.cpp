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
    // Read as well as write: where the file system cannot reserve space itself, the C
    // library does it by reading each block and writing back only the empty ones.
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The whole new size is taken before the first byte changes: a full disk then
    // fails here, with the old file still whole.
    bool ok = bytes.isEmpty() || posix_fallocate(fd, 0, off_t(bytes.size())) == 0;
    qsizetype done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    ok = ok && done == bytes.size() && ftruncate(fd, off_t(done)) == 0 && fsync(fd) == 0;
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
