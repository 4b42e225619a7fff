#include "files/whole_file.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// errno after a failed call; EIO where the call left none.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

// Writes all of `bytes` at the descriptor's offset: a short write goes on where it stopped,
// one that writes nothing is a full disk.
int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        errno = 0;
        const ssize_t written = write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? lastError() : ENOSPC;
        done += written;
    }
    return 0;
}

// Closes `fd`; the first error of the write stays the one reported.
int closeAfter(int fd, int error)
{
    errno = 0;
    if (close(fd) != 0 && error == 0)
        return lastError();
    return error;
}

FileWrite writeInPlace(const QByteArray& path, const QByteArray& bytes)
{
    // Read as well as write: where the file system cannot reserve space itself, the C
    // library does it by reading each block and writing back only the empty ones.
    const int fd = open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {lastError()};
    // The whole new size is taken before the first byte changes: a full disk then
    // fails here, with the old file still whole.
    int error = bytes.isEmpty() ? 0 : posix_fallocate(fd, 0, off_t(bytes.size()));
    if (error == 0)
        error = writeAll(fd, bytes);
    errno = 0;
    if (error == 0 && (ftruncate(fd, off_t(bytes.size())) != 0 || fsync(fd) != 0))
        error = lastError();
    return {closeAfter(fd, error)};
}

// A new file in `folder` for the new content: nameless where the file system has such
// files, so that nothing is left behind whatever happens to the program, else under a
// hidden name of its own (`name`). -1 with errno set when the folder takes none.
int openNewFile(const QByteArray& folder, QByteArray& name)
{
    const int fd = open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    name = folder + "/.ombrel-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named < 0) {
        name.clear();
        return -1;
    }
    // The permissions a file created anew gets (mkostemp makes it 0600).
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(named, 0666 & ~mask);
    return named;
}

// Gives the nameless file at `fd` a hidden name of its own in `folder`, from which it is
// renamed into its place.
int nameNewFile(int fd, const QByteArray& folder, QByteArray& name)
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    for (int attempt = 0;; ++attempt) {
        name =
            folder + "/.ombrel-" + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        if (linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
            return 0;
        const int error = lastError();
        name.clear();
        if (error != EEXIST || attempt == 8)
            return error;
    }
}

} // namespace

QString fileBehindLink(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() && info.exists() ? info.canonicalFilePath() : path;
}

FileWrite writeWholeFile(const QString& path, const QByteArray& bytes, LockedFolder lockedFolder)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    struct stat old;
    const bool exists = lstat(target.constData(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode))
        return {EISDIR};

    QByteArray temporary;
    const int fd = openNewFile(folder, temporary);
    if (fd < 0) {
        const int error = lastError();
        // A shared folder or a root-owned one: no new file can go beside the file, which
        // may still be writable itself.
        if (exists && S_ISREG(old.st_mode) && lockedFolder == LockedFolder::WriteInPlace &&
            (error == EACCES || error == EPERM || error == EROFS))
            return writeInPlace(target, bytes);
        return {error};
    }
    // The old file's permissions stay (the owner could not be given back but by root).
    if (exists && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);
    int error = writeAll(fd, bytes);
    // A file system may find the disk full only when the data goes to it.
    errno = 0;
    if (error == 0 && fsync(fd) != 0)
        error = lastError();
    if (error == 0 && temporary.isEmpty())
        error = nameNewFile(fd, folder, temporary);
    error = closeAfter(fd, error);
    // Only a file written, on the disk and closed without an error replaces the old one.
    errno = 0;
    if (error == 0 && rename(temporary.constData(), target.constData()) != 0)
        error = lastError();
    if (error != 0) {
        if (!temporary.isEmpty())
            unlink(temporary.constData());
        return {error};
    }
    // The new name on the disk too.
    const int folderFd = open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
    }
    return {0};
}

} // namespace platform
