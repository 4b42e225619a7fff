#include "files/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// errno after a failed call; EIO where the call left none.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

FileWrite writeInPlace(const QString& path, const QByteArray& bytes)
{
    // Read as well as write: where the file system cannot reserve space itself, the C
    // library does it by reading each block and writing back only the empty ones.
    const int fd = open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return {lastError()};
    // The whole new size is taken before the first byte changes: a full disk then
    // fails here, with the old file still whole.
    if (!bytes.isEmpty()) {
        if (const int reserved = posix_fallocate(fd, 0, off_t(bytes.size())); reserved != 0) {
            close(fd);
            return {reserved};
        }
    }
    qsizetype done = 0;
    int error = 0;
    while (done < bytes.size()) {
        errno = 0;
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            error = written < 0 ? lastError() : ENOSPC;
            break;
        }
        done += written;
    }
    if (error == 0 && (ftruncate(fd, off_t(done)) != 0 || fsync(fd) != 0))
        error = lastError();
    if (close(fd) != 0 && error == 0)
        error = lastError();
    return {error};
}

} // namespace

FileWrite writeWholeFile(const QString& path, const QByteArray& bytes, LockedFolder lockedFolder)
{
    // QSaveFile refuses a folder without a system call to tell why.
    if (QFileInfo(path).isDir())
        return {EISDIR};
    QSaveFile file(path);
    // QSaveFile keeps no error number of its own: the failing system call's errno is read
    // right after it.
    errno = 0;
    if (file.open(QIODevice::WriteOnly)) {
        errno = 0;
        if (file.write(bytes) != bytes.size())
            return {lastError()};
        errno = 0;
        return {file.commit() ? 0 : lastError()};
    }
    const int openError = lastError();
    // A shared folder or a root-owned one: no temporary file can go beside the file.
    const QString folder = QFileInfo(path).absolutePath();
    if (lockedFolder == LockedFolder::WriteInPlace &&
        access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return writeInPlace(path, bytes);
    return {openError};
}

} // namespace platform
