/*
 * Keeps a per-user lock file open under flock(), so the lock lasts as long as the descriptor and
 * the kernel drops it when the process ends, even after a crash. The file itself stays behind; its
 * existence alone means nothing.
 */
#include "platform/instance_lock.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Without a runtime directory the user id keeps users apart in the shared /tmp: "app" for user
// 1000 gives /tmp/app-1000.lock.
QString lockPath(const QString& name)
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty())
        return QDir(QString::fromLocal8Bit(runtimeDir)).filePath(name + QStringLiteral(".lock"));
    return QStringLiteral("/tmp/%1-%2.lock").arg(name).arg(getuid());
}

} // namespace

InstanceLock acquireInstanceLock(const QString& name)
{
    const QByteArray path = QFile::encodeName(lockPath(name));
    // O_NOFOLLOW and the owner check keep another user from planting the file in /tmp.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != getuid()) {
        close(fd);
        return {};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close(), which may change errno. Only EWOULDBLOCK means that another holder
        // exists.
        const bool taken = errno == EWOULDBLOCK;
        close(fd);
        return InstanceLock{-1, taken};
    }
    return InstanceLock{fd, false};
}

void releaseInstanceLock(InstanceLock& lock)
{
    if (!lock.held())
        return;
    close(lock.handle);
    // The system may reuse the number for another file, so it must not be kept.
    lock.handle = -1;
}

} // namespace platform
