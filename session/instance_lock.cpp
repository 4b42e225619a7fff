/*
 * Finds where the running copy's files go and holds an flock on one of them. acquire gets its path
 * from instanceFilePath, opens and checks the file, then tries the lock without waiting. The open
 * descriptor carries the lock, so a move hands it over and release closes it. The file stays on
 * disk afterwards; its presence alone does not mean a copy runs.
 */
#include "session/instance_lock.h"

#include "files/kept_file.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace platform {

QString instanceFilePath(const QString& name, const QString& ending)
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty())
        return QDir(QString::fromLocal8Bit(runtimeDir)).filePath(name + ending);
    // No per-user runtime folder: a private one of the user's own.
    const QString folder = privateCacheFolder();
    if (folder.isEmpty())
        return {};
    return folder + u'/' + name + ending;
}

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)),
      m_takenByAnotherCopy(other.m_takenByAnotherCopy)
{
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept
{
    // Moving an object onto itself would otherwise close its descriptor and drop the lock.
    if (this != &other) {
        release();
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_takenByAnotherCopy = other.m_takenByAnotherCopy;
    }
    return *this;
}

void InstanceLock::release()
{
    // The field becomes -1, so the destructor after an explicit release closes nothing.
    if (m_descriptor >= 0)
        close(std::exchange(m_descriptor, -1));
}

InstanceLock InstanceLock::acquire(const QString& name)
{
    const QString place = instanceFilePath(name, QStringLiteral(".lock"));
    if (place.isEmpty())
        return {};
    const QByteArray path = QFile::encodeName(place);
    // O_NOFOLLOW and the owner check: a file another user planted is never used.
    const int fd = open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return {};
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_uid != getuid()) {
        close(fd);
        return {};
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close, which may overwrite errno; a failure other than EWOULDBLOCK leaves
        // the result neither held nor taken.
        const bool taken = errno == EWOULDBLOCK;
        close(fd);
        return InstanceLock(-1, taken);
    }
    return InstanceLock(fd, false);
}

} // namespace platform
