/*
 * Answers questions about host names, addresses and reachability, working with IPv4 for lookups,
 * probes and interface addresses. The functions keep no state between calls, so each one asks the
 * system anew. The echo test opens an IcmpSocket of its own for every probe.
 */
#include "platform/network_services.h"

#include "platform/icmp_socket.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

QString getHostName()
{
    return QHostInfo::localHostName();
}

QString hostToAddress(const QString& hostName)
{
    if (hostName.isEmpty())
        return {};
    const QHostInfo info = QHostInfo::fromName(hostName);
    // The first IPv4 address in the resolver's order wins; a host with only IPv6 addresses gives
    // "".
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return {};
}

QString addressToHost(const QString& address)
{
    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    // toIPv4Address() gives host byte order, while the socket structure wants network order.
    socketAddress.sin_addr.s_addr = htonl(parsed.toIPv4Address());
    char name[NI_MAXHOST];
    // NI_NAMEREQD: an address without a name is an error, not its own digits.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name,
                    sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

int echoTest(const QString& address, int timeoutMs)
{
    QHostAddress target;
    if (!target.setAddress(address) || target.protocol() != QAbstractSocket::IPv4Protocol)
        return -1;
    IcmpSocket socket;
    if (!socket.isOpen())
        return -1;
    const quint16 sequence = 1;
    QElapsedTimer clock;
    clock.start();
    if (!socket.sendEchoRequest(target.toIPv4Address(), sequence))
        return -1;
    // Other ICMP traffic can end a wait early, so waiting goes on with the time left: of 1000 ms,
    // after 300 ms at most 700 remain. A timeout of 0 or less skips the loop and gives -1.
    while (clock.elapsed() < timeoutMs) {
        const auto reply = socket.waitForEchoReply(int(timeoutMs - clock.elapsed()));
        // Source and sequence must both match, since a raw socket also delivers replies from other
        // hosts.
        if (reply && reply->source == target.toIPv4Address() && reply->sequence == sequence)
            return int(clock.elapsed());
    }
    return -1;
}

QString primaryInterfaceAddress()
{
    // /proc/net/route lists the default route as destination 00000000.
    QString defaultInterface;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly)) {
        // Skips the column titles.
        routes.readLine();
        while (!routes.atEnd()) {
            // The fields are separated by tabs and padding; simplified() reduces these to single
            // spaces, so "eth0\t00000000\t..." splits into the interface name and its destination.
            const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
            if (fields.size() > 1 && fields.at(1) == "00000000") {
                defaultInterface = QString::fromLatin1(fields.at(0));
                break;
            }
        }
    }
    // Kept as a fallback while the search goes on, because the default route's interface may come
    // later in the list. With no default route, no name matches and this address is returned.
    QString firstUp;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            if (interface.name() == defaultInterface)
                return entry.ip().toString();
            if (firstUp.isEmpty())
                firstUp = entry.ip().toString();
        }
    }
    return firstUp;
}

bool isLoopbackAddress(const QString& address)
{
    // Text that is no address parses to a null address, which is not loopback.
    return QHostAddress(address).isLoopback();
}

quint16 udpPortOf(qint32 portValue)
{
    // 65537 becomes 1 and -1 becomes 65535, so sender and receiver agree on the port as long as
    // both convert here.
    return quint16(portValue & 0xFFFF);
}

} // namespace platform
