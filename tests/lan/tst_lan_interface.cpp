/*
 * Feeds hand-written routing tables, interface lists and addresses to the platform functions, so
 * the results do not depend on the network of the machine that runs the test. Qt Test calls each
 * test slot once for every row its _data slot adds, and the slot fetches the columns by name and
 * compares. In the routing and choice tables an empty expected name stands for no interface. The
 * helpers in the unnamed namespace build the input. The tests share no changing state, so each can
 * run alone.
 */
#include "lan/lan_interface.h"

#include <QHostAddress>
#include <QTest>

#include <algorithm>

using platform::InterfaceCandidate;
using platform::LanInterface;

// Lets a list of candidates be a test data column, since addColumn and QFETCH go by meta type. The
// macro has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<InterfaceCandidate>)

namespace {

quint32 ip(const char* dotted)
{
    return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
}

// Only the name "lo" makes a candidate loopback. A null address makes one without IPv4, and the
// prefix length then goes unused.
InterfaceCandidate candidate(const char* name, const char* address, int prefixLength,
                             bool pointToPoint = false, bool virtualLink = false, bool up = true)
{
    InterfaceCandidate c{QString::fromLatin1(name),
                         up,
                         QLatin1String(name) == "lo",
                         pointToPoint,
                         virtualLink,
                         std::nullopt};
    if (address) {
        const quint32 a = ip(address);
        c.ipv4 = LanInterface{c.name, a, prefixLength, a | ~(~quint32(0) << (32 - prefixLength))};
    }
    return c;
}

// /proc/net/route as the kernel writes it (addresses in network byte order, hex).
const QByteArray kRouteHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask"
                                "\t\tMTU\tWindow\tIRTT\n";

QByteArray route(const char* interface, const char* destination, const char* mask,
                 const char* flags = "0003", int metric = 0)
{
    return QByteArray(interface) + '\t' + destination + "\t0100000A\t" + flags + "\t0\t0\t" +
           QByteArray::number(metric) + '\t' + mask + "\t0\t0\t0\n";
}

} // namespace

// Which interface is the LAN, from the routes and interfaces users have, and which
// addresses a scan of it probes.
class TestLanInterface : public QObject
{
    Q_OBJECT

  private slots:
    void defaultRoute_data();
    void defaultRoute();
    void choice_data();
    void choice();
    void range_data();
    void range();
};

void TestLanInterface::defaultRoute_data()
{
    QTest::addColumn<QByteArray>("routes");
    QTest::addColumn<QString>("interface");
    QTest::newRow("plain LAN") << kRouteHeader + route("eth0", "00000000", "00000000") +
                                      route("eth0", "0000A8C0", "00FFFFFF", "0001")
                               << "eth0";
    // The full-tunnel VPN's halves come first, destination 0 and 128.0.0.0, mask /1.
    QTest::newRow("full-tunnel VPN")
        << kRouteHeader + route("tun0", "00000000", "00000080") +
               route("tun0", "00000080", "00000080") + route("eth0", "00000000", "00000000")
        << "eth0";
    // The better route stands second, so taking the first match would fail.
    QTest::newRow("lowest metric wins")
        << kRouteHeader + route("wlan0", "00000000", "00000000", "0003", 600) +
               route("eth0", "00000000", "00000000", "0003", 100)
        << "eth0";
    // 0002 is the gateway flag without the up flag.
    QTest::newRow("route not up") << kRouteHeader + route("eth0", "00000000", "00000000", "0002")
                                  << "";
    // Destination 0 is not enough for a default route: the mask here is /1, not /0.
    QTest::newRow("no default route") << kRouteHeader + route("tun0", "00000000", "00000080") +
                                             route("eth0", "0000A8C0", "00FFFFFF", "0001")
                                      << "";
    QTest::newRow("nothing") << QByteArray() << "";
    // The row ends after the flags, so no mask tells whether this is a default route.
    QTest::newRow("cut short") << kRouteHeader + "eth0\t00000000\t0100000A\t0003\n"
                               << "";
}

void TestLanInterface::defaultRoute()
{
    QFETCH(QByteArray, routes);
    QFETCH(QString, interface);
    QCOMPARE(platform::defaultRouteInterface(routes), interface);
}

void TestLanInterface::choice_data()
{
    QTest::addColumn<QList<InterfaceCandidate>>("interfaces");
    QTest::addColumn<QString>("defaultRoute");
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("chosen");

    const InterfaceCandidate lo = candidate("lo", "127.0.0.1", 8);
    const InterfaceCandidate docker = candidate("docker0", "172.17.0.1", 16, false, true);
    const InterfaceCandidate tun = candidate("tun0", "10.8.0.6", 24, true);
    const InterfaceCandidate eth = candidate("eth0", "192.168.1.20", 24);
    const InterfaceCandidate wlan = candidate("wlan0", "192.168.7.3", 24);

    QTest::newRow("default route") << QList{lo, eth, wlan} << "wlan0"
                                   << ""
                                   << "wlan0";
    // eth0 wins from the last place, so the kind of interface counts before its position.
    QTest::newRow("no default route: bridge and VPN first") << QList{lo, docker, tun, eth} << ""
                                                            << ""
                                                            << "eth0";
    QTest::newRow("interface down")
        << QList{lo, candidate("eth0", "192.168.1.20", 24, false, false, false), wlan} << ""
        << ""
        << "wlan0";
    QTest::newRow("no IPv4 address") << QList{lo, candidate("eth0", nullptr, 0), wlan} << ""
                                     << ""
                                     << "wlan0";
    // The default route's interface has no address to scan around, so the choice moves on to
    // another one.
    QTest::newRow("default route without IPv4")
        << QList{lo, candidate("eth0", nullptr, 0), wlan} << "eth0"
        << ""
        << "wlan0";
    QTest::newRow("requested") << QList{lo, eth, wlan} << "eth0"
                               << "wlan0"
                               << "wlan0";
    // A request also gets an interface that the choice would otherwise pass over for eth0.
    QTest::newRow("requested bridge") << QList{lo, docker, eth} << "eth0"
                                      << "docker0"
                                      << "docker0";
    // A request that cannot be met gives no interface; it does not fall back to the default route.
    QTest::newRow("requested missing") << QList{lo, eth} << "eth0"
                                       << "eth9"
                                       << "";
    // A virtual link ranks below an ordinary interface but is still taken when none is left,
    // unlike the point-to-point tun0.
    QTest::newRow("LAN on a bridge") << QList{lo, tun, docker} << ""
                                     << ""
                                     << "docker0";
    QTest::newRow("only loopback and VPN") << QList{lo, tun} << ""
                                           << ""
                                           << "";
}

void TestLanInterface::choice()
{
    QFETCH(QList<InterfaceCandidate>, interfaces);
    QFETCH(QString, defaultRoute);
    QFETCH(QString, requested);
    QFETCH(QString, chosen);
    const std::optional<LanInterface> lan =
        platform::chooseLanInterface(interfaces, defaultRoute, requested);
    // A null QString equals the "" of the table, so no choice matches an empty expectation.
    QCOMPARE(lan ? lan->name : QString(), chosen);
}

void TestLanInterface::range_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("prefixLength");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    // The network and broadcast addresses are left out: 256 - 2 = 254.
    QTest::newRow("/24") << "192.168.1.20" << 24 << 254 << "192.168.1.1"
                         << "192.168.1.254";
    QTest::newRow("/23, far half") << "10.62.4.5" << 23 << 510 << "10.62.4.1"
                                   << "10.62.5.254";
    QTest::newRow("/22") << "10.62.6.5" << 22 << 1022 << "10.62.4.1"
                         << "10.62.7.254";
    QTest::newRow("/16: the /22 around it") << "172.16.201.9" << 16 << 1022 << "172.16.200.1"
                                            << "172.16.203.254";
    QTest::newRow("/8") << "10.1.2.3" << 8 << 1022 << "10.1.0.1"
                        << "10.1.3.254";
    // 70 & 192 = 64, so the block is .64 to .127.
    QTest::newRow("/26") << "192.168.1.70" << 26 << 62 << "192.168.1.65"
                         << "192.168.1.126";
    QTest::newRow("/30") << "192.168.1.6" << 30 << 2 << "192.168.1.5"
                         << "192.168.1.6";
    // Two addresses leave none to spare for network and broadcast, so both are scanned; a /32 is
    // the one address itself.
    QTest::newRow("/31") << "192.168.1.7" << 31 << 2 << "192.168.1.6"
                         << "192.168.1.7";
    QTest::newRow("/32") << "192.168.1.7" << 32 << 1 << "192.168.1.7"
                         << "192.168.1.7";
}

void TestLanInterface::range()
{
    QFETCH(QString, address);
    QFETCH(int, prefixLength);
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    // The last field is 0, so the expected range has to come from the address and prefix length.
    const QList<quint32> range =
        platform::scanRange({QStringLiteral("eth0"), ip(qPrintable(address)), prefixLength, 0});
    // A failed QCOMPARE returns from the slot, so an empty range does not reach constFirst().
    QCOMPARE(range.size(), count);
    QCOMPARE(platform::dottedAddress(range.constFirst()), first);
    QCOMPARE(platform::dottedAddress(range.constLast()), last);
    QVERIFY(std::is_sorted(range.cbegin(), range.cend()));
    QVERIFY(range.contains(ip(qPrintable(address))));
}

// Runs on a QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLanInterface)
#include "tst_lan_interface.moc"
