#include "lan/network_services.h"

#include "lan/icmp_socket.h"
#include "lan/peer_names.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>

#include <chrono>
#include <optional>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

std::optional<quint32> parseIPv4(const QString& address)
{
    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return parsed.toIPv4Address();
}

// The blocking reverse lookup every answer of addressToHost comes from.
QString lookUpName(quint32 address)
{
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_addr.s_addr = htonl(address);
    char name[NI_MAXHOST];
    // NI_NAMEREQD: an address without a name is an error, not its own digits.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&socketAddress), sizeof socketAddress, name,
                    sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

// Reverse lookups block in the system resolver, a slow or silent name server for seconds.
// Every answering address gets its own at once, so a scan waits for the slowest lookup
// and not for their sum. The pool is never destroyed: a sweep that ends leaves its
// lookups running there, and nothing waits for them.
QThreadPool& lookupThreads()
{
    static QThreadPool* const pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(256);
        return threads;
    }();
    return *pool;
}

} // namespace

struct ProbeSweep::Work
{
    struct Probe
    {
        quint32 address = 0;
        quint16 sequence = 0;
        bool sent = false;
        bool failed = false;
        PacketTime sentAt{};
        std::optional<PacketTime> replyAt;
    };

    Work(const QList<quint32>& addresses, bool lookUpNames);
    ~Work();
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    Probe* probeOf(quint32 address);
    int echoTest(Probe& probe, int timeoutMs);
    // The name a lookup begun by the sweep found, waiting for it if need be;
    // nothing when the sweep began no lookup for the address.
    std::optional<QString> nameOf(quint32 address, const std::function<bool()>& stopWaiting);

    void sendWaitingRequests();
    void collectReplies();
    void startLookup(quint32 address);
    void resolverAnswered(quint32 address, const QString& name);

    const bool lookUpNames;
    IcmpSocket socket;
    std::vector<Probe> probes;
    QHash<quint32, size_t> probeIndex;
    size_t nextToSend = 0;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;

    // Owned by the GUI thread; the lookup threads post their answers to it. A sweep
    // that ends takes the results of its running lookups with it.
    QObject answers;
    QHash<quint32, std::optional<QString>> names; // empty while its lookup runs
};

ProbeSweep::Work::Work(const QList<quint32>& addresses, bool lookUpNames) : lookUpNames(lookUpNames)
{
    for (quint32 address : addresses) {
        if (probeIndex.contains(address))
            continue;
        probeIndex.insert(address, probes.size());
        Probe probe;
        probe.address = address;
        probe.sequence = quint16(probes.size() + 1);
        probes.push_back(probe);
    }
    if (socket.isOpen()) {
        // Replies are taken in whenever the event loop runs, so lookups start early.
        readable = std::make_unique<QSocketNotifier>(socket.descriptor(), QSocketNotifier::Read);
        QObject::connect(readable.get(), &QSocketNotifier::activated, readable.get(),
                         [this] { collectReplies(); });
        writable = std::make_unique<QSocketNotifier>(socket.descriptor(), QSocketNotifier::Write);
        writable->setEnabled(false);
        QObject::connect(writable.get(), &QSocketNotifier::activated, writable.get(),
                         [this] { sendWaitingRequests(); });
    }
    sendWaitingRequests();
}

ProbeSweep::Work::~Work() = default;

ProbeSweep::Work::Probe* ProbeSweep::Work::probeOf(quint32 address)
{
    const auto found = probeIndex.constFind(address);
    return found == probeIndex.constEnd() ? nullptr : &probes[*found];
}

void ProbeSweep::Work::sendWaitingRequests()
{
    for (; nextToSend < probes.size(); ++nextToSend) {
        Probe& probe = probes[nextToSend];
        const PacketTime sentAt = packetClockNow();
        const IcmpSocket::SendOutcome outcome =
            socket.sendEchoRequest(probe.address, probe.sequence);
        if (outcome == IcmpSocket::SendOutcome::Busy) {
            writable->setEnabled(true);
            return;
        }
        probe.sent = outcome == IcmpSocket::SendOutcome::Sent;
        probe.failed = !probe.sent;
        probe.sentAt = sentAt;
    }
    if (writable)
        writable->setEnabled(false);
}

void ProbeSweep::Work::collectReplies()
{
    for (const EchoReply& reply : socket.readPendingReplies()) {
        Probe* probe = probeOf(reply.source);
        if (!probe || !probe->sent || probe->replyAt || reply.sequence != probe->sequence)
            continue;
        probe->replyAt = reply.arrival;
        if (lookUpNames)
            startLookup(probe->address);
    }
}

void ProbeSweep::Work::startLookup(quint32 address)
{
    names.insert(address, std::nullopt);
    lookupThreads().start([receiver = QPointer<QObject>(&answers), work = this, address] {
        const QString name = lookUpName(address);
        // Handed to the sweep's thread through the application object, which outlives
        // every sweep; the sweep is used only if it still exists there.
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application,
                [receiver, work, address, name] {
                    if (receiver)
                        work->resolverAnswered(address, name);
                },
                Qt::QueuedConnection);
    });
}

void ProbeSweep::Work::resolverAnswered(quint32 address, const QString& name)
{
    if (!name.isEmpty()) {
        names.insert(address, name);
        return;
    }
    // LANs without DNS names: the computer may name itself by mDNS or NetBIOS.
    askPeerName(QHostAddress(address).toString(), &answers,
                [this, address](const QString& answer) { names.insert(address, answer); });
}

std::optional<QString> ProbeSweep::Work::nameOf(quint32 address,
                                                const std::function<bool()>& stopWaiting)
{
    if (!names.contains(address))
        return std::nullopt;
    // Other events run meanwhile, and the answer comes in through one of them.
    while (!names.value(address).has_value()) {
        if (stopWaiting && stopWaiting())
            return QString();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return names.value(address);
}

int ProbeSweep::Work::echoTest(Probe& probe, int timeoutMs)
{
    using namespace std::chrono;
    const milliseconds timeout(timeoutMs);
    for (;;) {
        collectReplies();
        sendWaitingRequests();
        if (probe.failed)
            return -1;
        if (!probe.sent) {
            // Until the send buffer takes the request; its time-out starts from there.
            socket.waitForTraffic(timeoutMs, true);
            continue;
        }
        if (probe.replyAt) {
            const PacketTime roundTrip = *probe.replyAt - probe.sentAt;
            return roundTrip <= timeout ? int(duration_cast<milliseconds>(roundTrip).count()) : -1;
        }
        const PacketTime left = probe.sentAt + timeout - packetClockNow();
        if (left <= PacketTime::zero()) {
            // A reply that came in time but has not been read yet still counts.
            collectReplies();
            if (!probe.replyAt)
                return -1;
            continue;
        }
        socket.waitForTraffic(int(ceil<milliseconds>(left).count()));
    }
}

QString getHostName()
{
    return QHostInfo::localHostName();
}

namespace {

QString ipv4AddressOf(const QHostInfo& info)
{
    for (const QHostAddress& address : info.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address.toString();
    }
    return {};
}

} // namespace

QString hostToAddress(const QString& hostName)
{
    if (hostName.isEmpty())
        return {};
    return ipv4AddressOf(QHostInfo::fromName(hostName));
}

void lookUpAddress(const QString& hostName, QObject* context,
                   std::function<void(const QString& address)> done)
{
    if (hostName.isEmpty()) {
        QMetaObject::invokeMethod(
            context, [done] { done({}); }, Qt::QueuedConnection);
        return;
    }
    QHostInfo::lookupHost(hostName, context,
                          [done](const QHostInfo& info) { done(ipv4AddressOf(info)); });
}

QString addressToHost(const QString& address)
{
    const std::optional<quint32> parsed = parseIPv4(address);
    return parsed ? lookUpName(*parsed) : QString();
}

int echoTest(const QString& address, int timeoutMs)
{
    const std::optional<quint32> parsed = parseIPv4(address);
    if (!parsed)
        return -1;
    // On its own, a probe is a sweep of one address.
    ProbeSweep::Work single({*parsed}, false);
    return single.echoTest(single.probes.front(), timeoutMs);
}

ProbeSweep::ProbeSweep(const QStringList& addresses)
{
    QList<quint32> parsed;
    for (const QString& address : addresses) {
        if (const std::optional<quint32> value = parseIPv4(address))
            parsed.append(*value);
    }
    m_work = std::make_unique<Work>(parsed, true);
}

ProbeSweep::~ProbeSweep() = default;

bool ProbeSweep::canProbe() const
{
    return m_work->socket.isOpen();
}

int ProbeSweep::echoTest(const QString& address, int timeoutMs)
{
    const std::optional<quint32> parsed = parseIPv4(address);
    if (!parsed)
        return -1;
    if (Work::Probe* probe = m_work->probeOf(*parsed))
        return m_work->echoTest(*probe, timeoutMs);
    return platform::echoTest(address, timeoutMs);
}

QString ProbeSweep::addressToHost(const QString& address, const std::function<bool()>& stopWaiting)
{
    const std::optional<quint32> parsed = parseIPv4(address);
    if (!parsed)
        return {};
    if (const std::optional<QString> name = m_work->nameOf(*parsed, stopWaiting))
        return *name;
    return lookUpName(*parsed);
}

QString primaryInterfaceAddress()
{
    // /proc/net/route lists the default route as destination 00000000.
    QString defaultInterface;
    QFile routes(QStringLiteral("/proc/net/route"));
    if (routes.open(QIODevice::ReadOnly)) {
        routes.readLine();
        while (!routes.atEnd()) {
            const QList<QByteArray> fields = routes.readLine().simplified().split(' ');
            if (fields.size() > 1 && fields.at(1) == "00000000") {
                defaultInterface = QString::fromLatin1(fields.at(0));
                break;
            }
        }
    }
    QString firstUp;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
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
    return QHostAddress(address).isLoopback();
}

quint16 udpPortOf(qint32 portValue)
{
    return quint16(portValue & 0xFFFF);
}

} // namespace platform
