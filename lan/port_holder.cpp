#include "lan/port_holder.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <optional>

#include <pwd.h>
#include <unistd.h>

namespace platform {

namespace {

struct BoundSocket
{
    uid_t owner = 0;
    QString inode;
};

// The socket bound to `port` in a /proc/net/udp-style table: "sl local_address
// rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...", the
// address as hexadecimal "ADDRESS:PORT"; of TCP's only a listening one (state 0A), not the
// connections that share the port.
std::optional<BoundSocket> boundSocketIn(const QString& table, quint16 port, bool listening)
{
    QFile file(table);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    file.readLine(); // the column names
    while (!file.atEnd()) {
        const QStringList fields =
            QString::fromLatin1(file.readLine()).split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 10)
            continue;
        bool portOk = false;
        bool ownerOk = false;
        const uint localPort = fields.at(1).section(u':', -1).toUInt(&portOk, 16);
        const uint owner = fields.at(7).toUInt(&ownerOk);
        if (portOk && ownerOk && localPort == port && (!listening || fields.at(3) == "0A"))
            return BoundSocket{uid_t(owner), fields.at(9)};
    }
    return std::nullopt;
}

QString userName(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// What a /proc descriptor link names ("socket:[inode]" for a socket), as it is written.
QString linkTarget(const QString& path)
{
    char target[64];
    const ssize_t size = readlink(QFile::encodeName(path).constData(), target, sizeof target);
    return size > 0 ? QString::fromLatin1(target, size) : QString();
}

// Who holds the port in /proc/net/`table` or its IPv6 twin.
PortHolder holderIn(const QString& table, quint16 port, bool listening)
{
    std::optional<BoundSocket> socket =
        boundSocketIn(QStringLiteral("/proc/net/") + table, port, listening);
    // A dual-stack IPv6 socket on the port takes IPv4 too.
    if (!socket)
        socket = boundSocketIn(QStringLiteral("/proc/net/") + table + u'6', port, listening);
    if (!socket)
        return {};
    PortHolder holder;
    holder.found = true;
    holder.user = userName(socket->owner);
    const QString link = QStringLiteral("socket:[%1]").arg(socket->inode);
    // Other users' processes list no descriptors to a non-root user; those are skipped.
    const QStringList processes = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& process : processes) {
        bool isProcess = false;
        const qint64 id = process.toLongLong(&isProcess);
        if (!isProcess)
            continue;
        const QString fds = QStringLiteral("/proc/%1/fd").arg(id);
        for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
            if (linkTarget(fds + u'/' + fd) != link)
                continue;
            QFile comm(QStringLiteral("/proc/%1/comm").arg(id));
            holder.processId = id;
            if (comm.open(QIODevice::ReadOnly))
                holder.program = QString::fromLocal8Bit(comm.readAll()).trimmed();
            return holder;
        }
    }
    return holder;
}

} // namespace

PortHolder udpPortHolder(quint16 port)
{
    return holderIn(QStringLiteral("udp"), port, false);
}

PortHolder tcpPortHolder(quint16 port)
{
    return holderIn(QStringLiteral("tcp"), port, true);
}

} // namespace platform
