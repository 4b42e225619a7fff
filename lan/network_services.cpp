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
#include <QTimer>

#include <chrono>
#include <optional>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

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
        bool reported = false;
        PacketTime sentAt{};
    };

    Work(ProbeSweep& sweep, const QStringList& addresses, std::chrono::milliseconds replyWindow);

    Probe* probeOf(quint32 address);
    void sendWaitingRequests();
    void collectReplies();
    // Reports every probe whose window has passed without a reply, and sets the timer for
    // the next one to pass.
    void reportSilentProbes();
    void report(Probe& probe, bool answered);
    void startLookup(quint32 address);
    void resolverAnswered(quint32 address, const QString& name);

    ProbeSweep& sweep;
    const PacketTime replyWindow;
    IcmpSocket socket;
    std::vector<Probe> probes; // in the order the requests go out
    QHash<quint32, size_t> probeIndex;
    size_t nextToSend = 0;
    size_t nextToExpire = 0;
    std::unique_ptr<QSocketNotifier> readable;
    std::unique_ptr<QSocketNotifier> writable;
    QTimer windowEnds;

    // The lookup threads post their answers to it; it goes with the sweep, and with it
    // the answers of lookups still running.
    QObject answers;
};

ProbeSweep::Work::Work(ProbeSweep& sweep, const QStringList& addresses,
                       std::chrono::milliseconds replyWindow)
    : sweep(sweep), replyWindow(replyWindow)
{
    for (const QString& text : addresses) {
        const std::optional<quint32> address = parseIPv4(text);
        if (!address || probeIndex.contains(*address))
            continue;
        probeIndex.insert(*address, probes.size());
        Probe probe;
        probe.address = *address;
        probe.sequence = quint16(probes.size() + 1);
        probes.push_back(probe);
    }
    if (!socket.isOpen())
        return;
    readable = std::make_unique<QSocketNotifier>(socket.descriptor(), QSocketNotifier::Read);
    QObject::connect(readable.get(), &QSocketNotifier::activated, &answers,
                     [this] { collectReplies(); });
    writable = std::make_unique<QSocketNotifier>(socket.descriptor(), QSocketNotifier::Write);
    writable->setEnabled(false);
    QObject::connect(writable.get(), &QSocketNotifier::activated, &answers,
                     [this] { sendWaitingRequests(); });
    windowEnds.setSingleShot(true);
    windowEnds.setTimerType(Qt::PreciseTimer);
    QObject::connect(&windowEnds, &QTimer::timeout, &answers, [this] { reportSilentProbes(); });
    sendWaitingRequests();
}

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
            // Until the send buffer takes the request; its window starts from there.
            writable->setEnabled(true);
            break;
        }
        probe.sent = outcome == IcmpSocket::SendOutcome::Sent;
        // A request that cannot go out has its window behind it.
        probe.sentAt = probe.sent ? sentAt : sentAt - replyWindow;
    }
    if (nextToSend == probes.size())
        writable->setEnabled(false);
    // Reported from the event loop, never from inside the constructor.
    if (!windowEnds.isActive())
        windowEnds.start(0);
}

void ProbeSweep::Work::collectReplies()
{
    for (const EchoReply& reply : socket.readPendingReplies()) {
        Probe* probe = probeOf(reply.source);
        if (!probe || !probe->sent || probe->reported || reply.sequence != probe->sequence)
            continue;
        report(*probe, reply.arrival - probe->sentAt <= replyWindow);
    }
}

void ProbeSweep::Work::reportSilentProbes()
{
    // A reply that came in time but has not been read yet still counts.
    collectReplies();
    const PacketTime now = packetClockNow();
    for (; nextToExpire < nextToSend; ++nextToExpire) {
        Probe& probe = probes[nextToExpire];
        if (probe.reported)
            continue;
        const PacketTime left = probe.sentAt + replyWindow - now;
        if (left > PacketTime::zero()) {
            windowEnds.start(std::chrono::ceil<std::chrono::milliseconds>(left));
            return;
        }
        report(probe, false);
    }
}

void ProbeSweep::Work::report(Probe& probe, bool answered)
{
    probe.reported = true;
    if (answered)
        startLookup(probe.address);
    emit sweep.probed(QHostAddress(probe.address).toString(), answered);
}

void ProbeSweep::Work::startLookup(quint32 address)
{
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
    const QString dotted = QHostAddress(address).toString();
    if (!name.isEmpty()) {
        emit sweep.named(dotted, name);
        return;
    }
    // LANs without DNS names: the computer may name itself by mDNS or NetBIOS.
    askPeerName(dotted, &answers,
                [this, dotted](const QString& answer) { emit sweep.named(dotted, answer); });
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

std::optional<quint32> parseIPv4(const QString& address)
{
    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    return parsed.toIPv4Address();
}

QString addressToHost(const QString& address)
{
    const std::optional<quint32> parsed = parseIPv4(address);
    return parsed ? lookUpName(*parsed) : QString();
}

int echoTest(const QString& address, int timeoutMs)
{
    using namespace std::chrono;
    const std::optional<quint32> parsed = parseIPv4(address);
    IcmpSocket socket;
    constexpr quint16 kSequence = 1;
    const PacketTime sentAt = packetClockNow();
    if (!parsed || socket.sendEchoRequest(*parsed, kSequence) != IcmpSocket::SendOutcome::Sent)
        return -1;
    const PacketTime timeout = milliseconds(timeoutMs);
    for (;;) {
        for (const EchoReply& reply : socket.readPendingReplies()) {
            if (reply.source != *parsed || reply.sequence != kSequence)
                continue;
            const PacketTime roundTrip = reply.arrival - sentAt;
            return roundTrip <= timeout ? int(duration_cast<milliseconds>(roundTrip).count()) : -1;
        }
        const PacketTime left = sentAt + timeout - packetClockNow();
        if (left <= PacketTime::zero())
            return -1;
        socket.waitForTraffic(int(ceil<milliseconds>(left).count()));
    }
}

ProbeSweep::ProbeSweep(const QStringList& addresses, std::chrono::milliseconds replyWindow,
                       QObject* parent)
    : QObject(parent), m_work(std::make_unique<Work>(*this, addresses, replyWindow))
{
}

ProbeSweep::~ProbeSweep() = default;

bool ProbeSweep::canProbe() const
{
    return m_work->socket.isOpen();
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
