#include "files/kept_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr qint64 kMostReserve = qint64(1) << 30;
constexpr int kReserveShareOfSmallDisk = 10;
// Appends waiting in memory are written once they come to this much.
constexpr qsizetype kMostUnwritten = 256 * 1024;

// An unlinked 0600 file in `folder`, or -1.
int openUnlinked(const QString& folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    int fd = open(encoded.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files: a named one, unlinked before anything is in it.
    QByteArray name = encoded + "/history-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(name.constData());
    return fd;
}

} // namespace

QString privateCacheFolder()
{
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return {};
    const QString folder = cache + QStringLiteral("/ombrel");
    const QByteArray encoded = QFile::encodeName(folder);
    QDir().mkpath(QFileInfo(folder).absolutePath());
    mkdir(encoded.constData(), 0700);
    struct stat info;
    if (lstat(encoded.constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != getuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

KeptFile::KeptFile()
{
    QStringList folders{privateCacheFolder()};
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty())
        folders.append(QString::fromLocal8Bit(runtimeDir));
    for (const QString& folder : std::as_const(folders)) {
        if (!folder.isEmpty() && (m_fd = openUnlinked(folder)) >= 0)
            return;
    }
}

KeptFile::~KeptFile()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool KeptFile::hasRoomFor(qint64 bytes)
{
    // The disk is asked again only once half of the room it had has been used: other
    // programs write to it too, but rarely that fast.
    if (bytes <= m_uncheckedRoom) {
        m_uncheckedRoom -= bytes;
        return true;
    }
    struct statvfs disk;
    if (fstatvfs(m_fd, &disk) != 0)
        return false;
    const qint64 available = qint64(disk.f_bavail) * qint64(disk.f_frsize);
    const qint64 reserve = std::min(kMostReserve, qint64(disk.f_blocks) * qint64(disk.f_frsize) /
                                                      kReserveShareOfSmallDisk);
    // What waits to be written takes its room later.
    const qint64 room = available - reserve - m_unwritten.size();
    m_uncheckedRoom = room > bytes ? (room - bytes) / 2 : 0;
    return room >= bytes;
}

KeptFile::Appended KeptFile::append(QByteArrayView bytes, Reserve reserve)
{
    if (m_fd < 0)
        return Appended::Failed;
    if (reserve == Reserve::Keep && !hasRoomFor(bytes.size()))
        return Appended::DiskShort;
    m_unwritten.append(bytes.data(), bytes.size());
    return m_unwritten.size() >= kMostUnwritten ? flush() : Appended::Kept;
}

KeptFile::Appended KeptFile::flush()
{
    // Emptied whatever the outcome; its room stays allocated for the next appends.
    const auto emptied = qScopeGuard([this] { m_unwritten.resize(0); });
    qint64 done = 0;
    while (done < m_unwritten.size()) {
        const ssize_t written = pwrite(m_fd, m_unwritten.constData() + done,
                                       size_t(m_unwritten.size() - done), off_t(m_size + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const bool diskFull = written == 0 || errno == ENOSPC || errno == EDQUOT;
            // What was kept stays exactly as it was.
            [[maybe_unused]] const int cut = ftruncate(m_fd, off_t(m_size));
            return diskFull ? Appended::DiskShort : Appended::Failed;
        }
        done += written;
    }
    m_size += done;
    return Appended::Kept;
}

bool KeptFile::clear()
{
    m_unwritten.resize(0);
    if (m_fd < 0 || ftruncate(m_fd, 0) != 0)
        return false;
    m_size = 0;
    m_uncheckedRoom = 0;
    return true;
}

QByteArray KeptFile::readAll() const
{
    QByteArray bytes(m_size, Qt::Uninitialized);
    qint64 done = 0;
    while (done < m_size) {
        const ssize_t read = pread(m_fd, bytes.data() + done, size_t(m_size - done), off_t(done));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return {};
        done += read;
    }
    return bytes + m_unwritten;
}

FileWrite KeptFile::copyTo(const QString& path, LockedFolder lockedFolder) const
{
    if (m_fd < 0)
        return {EBADF};
    if (m_size == 0)
        return writeWholeFile(path, QByteArray(), lockedFolder);
    // Mapped, not read: the pages come from the file system's cache and go back to it.
    void* const mapped = mmap(nullptr, size_t(m_size), PROT_READ, MAP_SHARED, m_fd, 0);
    if (mapped == MAP_FAILED)
        return {errno};
    madvise(mapped, size_t(m_size), MADV_SEQUENTIAL);
    const FileWrite written = writeWholeFile(
        path, QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(m_size)),
        lockedFolder);
    munmap(mapped, size_t(m_size));
    return written;
}

} // namespace platform
