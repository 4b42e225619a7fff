/*
 * A number is the largest of the clock's second, one past this object's last number and one past
 * the file's, which is read and rewritten under one exclusive lock so that two programs cannot
 * draw the same one.
 */
#include "links/ipmsg/packet_numbers.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace links::ipmsg {

PacketNumbers::PacketNumbers(const links::Clock& clock, QString path)
    : m_clock(clock), m_path(std::move(path))
{
}

QString PacketNumbers::defaultPath()
{
    // XDG's state folder: what should outlive a restart but is no user's document.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty())
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/ombrel/ipmsg-packet-number");
}

quint32 PacketNumbers::next()
{
    // A clock before 1970 counts as 1, so the cast to 32 bits cannot wrap.
    const qint64 seconds = std::clamp<qint64>(m_clock.wallTime().toSecsSinceEpoch(), 1, 0xFFFFFFFF);
    quint32 number = std::max(quint32(seconds), m_last + 1);
    const QByteArray path = QFile::encodeName(m_path);
    int file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // ENOENT despite O_CREAT means the folder is missing: it is made and the open tried once more.
    if (file < 0 && errno == ENOENT && QDir().mkpath(QFileInfo(m_path).path()))
        file = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (file >= 0 && ::flock(file, LOCK_EX) == 0) {
        char text[16] = {};
        const ssize_t read = ::pread(file, text, sizeof text - 1, 0);
        // A new, empty file changes nothing; with 1000 kept and the clock at 990, 1001 is given.
        if (read > 0) {
            bool ok = false;
            const quint32 kept = QByteArray(text, read).trimmed().toUInt(&ok);
            if (ok)
                number = std::max(number, kept + 1);
        }
        const QByteArray written = QByteArray::number(number) + '\n';
        // Numbers only grow, and their text with them: nothing of an older one is left over.
        [[maybe_unused]] const ssize_t wrote =
            ::pwrite(file, written.constData(), written.size(), 0);
    }
    // Closing also releases the lock, so it comes after the write.
    if (file >= 0)
        ::close(file);
    m_last = number;
    return number;
}

} // namespace links::ipmsg
