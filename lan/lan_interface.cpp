#include "lan/lan_interface.h"

#include "lan/netlink.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <cstring>
#include <limits>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>

namespace platform {

namespace {

constexpr quint32 kRouteUp = 0x0001; // RTF_UP

// /24 gives 0xFFFFFF00. Zero is handled apart because shifting a 32-bit value by 32 is undefined;
// lengths above 32 count as 32.
quint32 maskOf(int prefixLength)
{
    return prefixLength <= 0 ? 0 : ~quint32(0) << (32 - std::min(prefixLength, 32));
}

// Host-only adapters of virtual-machine programs are plain devices, known by name.
bool isHostOnlyAdapter(const QString& name)
{
    return name.startsWith(QLatin1String("vboxnet")) || name.startsWith(QLatin1String("vmnet"));
}

// The kernel shows a "bridge" directory under a bridge device and "brport" under a port enslaved
// to one.
bool isVirtualLink(const QString& name)
{
    const QString device = QStringLiteral("/sys/class/net/") + name;
    return QFileInfo::exists(device + QStringLiteral("/bridge")) ||
           QFileInfo::exists(device + QStringLiteral("/brport")) || isHostOnlyAdapter(name);
}

// Gives one candidate per interface in Qt's order, even without an IPv4 address;
// chooseLanInterface depends on that order when it takes the first match.
QList<InterfaceCandidate> interfaceCandidates()
{
    QList<InterfaceCandidate> candidates;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        InterfaceCandidate candidate{interface.name(),
                                     flags.testFlag(QNetworkInterface::IsUp),
                                     flags.testFlag(QNetworkInterface::IsLoopBack),
                                     flags.testFlag(QNetworkInterface::IsPointToPoint),
                                     isVirtualLink(interface.name()),
                                     std::nullopt};
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            const quint32 address = entry.ip().toIPv4Address();
            const int prefixLength = std::clamp(entry.prefixLength(), 0, 32);
            const quint32 broadcast = entry.broadcast().protocol() == QAbstractSocket::IPv4Protocol
                                          ? entry.broadcast().toIPv4Address()
                                          : address | ~maskOf(prefixLength);
            candidate.ipv4 = LanInterface{interface.name(), address, prefixLength, broadcast};
            break;
        }
        candidates.append(candidate);
    }
    return candidates;
}

struct Route
{
    QString interfaceName;
    quint32 source = 0;
};

// The route the kernel takes to `destination` (RTM_GETROUTE): the interface a datagram
// leaves from and the source address it carries.
std::optional<Route> routeTo(quint32 destination)
{
    struct
    {
        nlmsghdr header;
        rtmsg route;
        rtattr attribute;
        in_addr destination;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = 1;
    request.route.rtm_family = AF_INET;
    request.route.rtm_dst_len = 32;
    request.attribute.rta_type = RTA_DST;
    request.attribute.rta_len = RTA_LENGTH(sizeof(in_addr));
    request.destination.s_addr = htonl(destination);
    std::optional<Route> found;
    askRoutingNetlink(&request.header, [&](const nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWROUTE || message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(message));
        Route taken;
        int length = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(rtmsg)));
        for (const rtattr* attribute = RTM_RTA(route); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) == sizeof(int)) {
                int index = 0;
                std::memcpy(&index, RTA_DATA(attribute), sizeof index);
                char name[IF_NAMESIZE] = {};
                if (if_indextoname(unsigned(index), name))
                    taken.interfaceName = QString::fromLocal8Bit(name);
            } else if (attribute->rta_type == RTA_PREFSRC &&
                       RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
                in_addr source;
                std::memcpy(&source, RTA_DATA(attribute), sizeof source);
                taken.source = ntohl(source.s_addr);
            }
        }
        if (!taken.interfaceName.isEmpty() && taken.source != 0)
            found = taken;
    });
    return found;
}

// `lan` as the kernel uses it: a computer with two interfaces on one LAN (wired and
// Wi-Fi) sends to the LAN from the one its routes prefer, whichever holds the default
// route. That interface asks the ARP questions and its address is the one peers see.
LanInterface asTheKernelUsesIt(const LanInterface& lan, const QList<InterfaceCandidate>& interfaces)
{
    if (lan.prefixLength >= 31)
        return lan;
    const quint32 mask = maskOf(lan.prefixLength);
    const auto ownAddress = [&](quint32 address) {
        return std::any_of(interfaces.cbegin(), interfaces.cend(), [address](const auto& c) {
            return c.ipv4 && c.ipv4->address == address;
        });
    };
    // An address of the LAN that is not this computer's own: the kernel routes its own
    // addresses through the loopback.
    quint32 destination = (lan.address & mask) + 1;
    while (ownAddress(destination) && (destination & mask) == (lan.address & mask))
        ++destination;
    const std::optional<Route> route = routeTo(destination);
    if (!route || (route->source & mask) != (lan.address & mask))
        return lan;
    for (const InterfaceCandidate& candidate : interfaces) {
        if (candidate.name == route->interfaceName && candidate.up)
            return LanInterface{route->interfaceName, route->source, lan.prefixLength,
                                lan.broadcast};
    }
    return lan;
}

} // namespace

QString defaultRouteInterface(QByteArrayView procNetRoute)
{
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    QString best;
    // Starts at the maximum so that a real metric beats it; as the comparison below is strict, the
    // earlier line wins a tie.
    qulonglong bestMetric = std::numeric_limits<qulonglong>::max();
    const QList<QByteArray> lines = procNetRoute.toByteArray().split('\n');
    // Starts at 1 to pass over the column titles. The empty piece after the last newline has too
    // few fields and drops out below.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool flagsOk = false, metricOk = false;
        // Flags are hexadecimal, while the metric is decimal.
        const uint flags = fields.at(3).toUInt(&flagsOk, 16);
        const qulonglong metric = fields.at(6).toULongLong(&metricOk);
        if (!flagsOk || !metricOk || !(flags & kRouteUp) || fields.at(1) != "00000000" ||
            fields.at(7) != "00000000" || metric >= bestMetric)
            continue;
        best = QString::fromLatin1(fields.at(0));
        bestMetric = metric;
    }
    return best;
}

std::optional<LanInterface> chooseLanInterface(const QList<InterfaceCandidate>& interfaces,
                                               const QString& defaultRoute,
                                               const QString& requested)
{
    // Checks only the name and that the interface is up. A default route through a point-to-point
    // or virtual link is therefore accepted; those exclusions apply only to the search further
    // down.
    const auto named = [&](const QString& name) -> std::optional<LanInterface> {
        for (const InterfaceCandidate& candidate : interfaces) {
            if (candidate.name == name && candidate.up)
                return candidate.ipv4;
        }
        return std::nullopt;
    };
    // A requested interface that is missing, down or without IPv4 gives nothing rather than
    // quietly falling back to another network.
    if (!requested.isEmpty())
        return named(requested);
    if (!defaultRoute.isEmpty()) {
        // If the default route's interface has no usable address, the search below still runs.
        if (std::optional<LanInterface> routed = named(defaultRoute))
            return routed;
    }
    std::optional<LanInterface> firstVirtual;
    for (const InterfaceCandidate& candidate : interfaces) {
        if (!candidate.up || candidate.loopback || candidate.pointToPoint || !candidate.ipv4)
            continue;
        if (!candidate.virtualLink)
            return candidate.ipv4;
        // Only remembered, since a non-virtual interface later in the list must still win.
        if (!firstVirtual)
            firstVirtual = candidate.ipv4;
    }
    return firstVirtual;
}

std::optional<LanInterface> findLanInterface(const QString& requested)
{
    QByteArray routes;
    QFile file(QStringLiteral("/proc/net/route"));
    if (file.open(QIODevice::ReadOnly))
        routes = file.readAll();
    const QList<InterfaceCandidate> interfaces = interfaceCandidates();
    const std::optional<LanInterface> chosen =
        chooseLanInterface(interfaces, defaultRouteInterface(routes), requested);
    // The interface the user named is taken as it is, with its own address.
    if (!chosen || !requested.isEmpty())
        return chosen;
    return asTheKernelUsesIt(*chosen, interfaces);
}

QList<quint32> scanRange(const LanInterface& lan)
{
    // Handled first because for a /32 first equals last, and the unsigned last - first - 1 below
    // would wrap round.
    if (lan.prefixLength >= 32)
        return {lan.address};
    const quint32 mask = maskOf(std::max(lan.prefixLength, kWidestScannedPrefix));
    const quint32 first = lan.address & mask;
    const quint32 last = first | ~mask;
    QList<quint32> range;
    // A /31 has no addresses between first and last, so the loop below would give none.
    if (lan.prefixLength == 31) {
        range = {first, last};
        return range;
    }
    range.reserve(last - first - 1);
    for (quint32 address = first + 1; address < last; ++address)
        range.append(address);
    return range;
}

QString dottedAddress(quint32 address)
{
    return QHostAddress(address).toString();
}

} // namespace platform
