#pragma once

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// Which network is "the LAN": the interface the computer list is scanned on, whose
// address the program gives as its own, and whose broadcast address name queries go to.
// Addresses are IPv4 in host byte order.
namespace platform {

struct LanInterface
{
    QString name;
    quint32 address = 0;
    int prefixLength = 0;
    quint32 broadcast = 0;
};

// What choosing needs to know of one interface.
struct InterfaceCandidate
{
    QString name;
    bool up = false;
    bool loopback = false;
    // VPN tunnels (tun, wg, ppp): a far network, not the computer's neighbours.
    bool pointToPoint = false;
    // A bridge, a bridge's port or a host-only adapter: the network of this computer's own
    // containers or virtual machines.
    bool virtualLink = false;
    std::optional<LanInterface> ipv4; // its first IPv4 address
};

// The interface of the main routing table's default route (destination 0, mask 0, the
// lowest metric) from the text of /proc/net/route; "" when there is none. A full-tunnel
// VPN's halves 0.0.0.0/1 and 128.0.0.0/1 are not default routes.
QString defaultRouteInterface(QByteArrayView procNetRoute);

// `requested` when it is named (the --interface option), else the default route's
// interface, else the first one that is up, has an IPv4 address and is neither
// loopback, point-to-point nor a virtual link; where only virtual links qualify, the first
// of them (a computer whose LAN interface is enslaved to a bridge has its address there).
std::optional<LanInterface> chooseLanInterface(const QList<InterfaceCandidate>& interfaces,
                                               const QString& defaultRoute,
                                               const QString& requested);

// chooseLanInterface over this computer's interfaces and routes, as the kernel uses it:
// the interface and source address of its route to the chosen LAN (with wired and Wi-Fi
// on one LAN, datagrams leave from the one its routes prefer, whichever holds the default
// route). An interface `requested` by name is taken as it is.
std::optional<LanInterface> findLanInterface(const QString& requested = {});

// The addresses a scan of `lan` probes, in ascending order: the interface's subnet
// without its network and broadcast addresses (both addresses of a /31, the address
// itself for a /32). A subnet wider than a /22 would take thousands of probes: the /22
// that holds the interface's address is scanned instead (1,022 addresses).
QList<quint32> scanRange(const LanInterface& lan);

inline constexpr int kWidestScannedPrefix = 22;

QString dottedAddress(quint32 address);

} // namespace platform
