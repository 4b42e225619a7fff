#include "lan/network_services.h"

#include "lan/icmp_socket.h"
#include "lan/peer_names.h"

#include <QCoreApplication>
#include <QHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <netdb.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The blocking reverse lookup every answer of addressToHost comes from.
QString resolverName(quint32 address)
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
        bool answeredLate = false;
        bool lookedUp = false;
        PacketTime sentAt{};
    };

    Work(ProbeSweep& sweep, const QStringList& addresses, std::chrono::milliseconds replyWindow,
         std::chrono::milliseconds lateReplyLimit);

    Probe* probeOf(quint32 address);
    void sendWaitingRequests();
    void collectReplies();
    void collectReply(const EchoReply& reply);
    // Reports every probe whose window has passed without a reply, and sets the timer for
    // the next one to pass.
    void reportSilentProbes();
    void report(Probe& probe, bool answered);
    // Once per probe, whatever showed its computer is there.
    void lookUp(Probe& probe);
    void startLookup(quint32 address);
    void resolverAnswered(quint32 address, const QString& name);

    // A request to an address the kernel has no link-layer address for waits in the
    // kernel for the ARP answer, counted against its socket's send buffer, until the
    // kernel gives up after some seconds: one socket would take a few hundred such requests
    // of a silent LAN and then hold the rest back that long. Each socket carries this many.
    static constexpr size_t kProbesPerSocket = 64;
    struct Channel
    {
        IcmpSocket socket;
        std::unique_ptr<QSocketNotifier> readable;
        std::unique_ptr<QSocketNotifier> writable;
    };
    Channel& channelOf(size_t probeIndex) { return *channels[probeIndex / kProbesPerSocket]; }

    ProbeSweep& sweep;
    const PacketTime replyWindow;
    const PacketTime lateReplyLimit;
    std::vector<std::unique_ptr<Channel>> channels;
    bool canProbe = false;
    std::vector<Probe> probes; // in the order the requests go out
    QHash<quint32, size_t> probeIndex;
    size_t nextToSend = 0;
    size_t nextToExpire = 0;
    QTimer windowEnds;

    // The lookup threads post their answers to it; it goes with the sweep, and with it
    // the answers of lookups still running.
    QObject answers;
};

ProbeSweep::Work::Work(ProbeSweep& sweep, const QStringList& addresses,
                       std::chrono::milliseconds replyWindow,
                       std::chrono::milliseconds lateReplyLimit)
    : sweep(sweep), replyWindow(replyWindow), lateReplyLimit(std::max(lateReplyLimit, replyWindow))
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
    do {
        auto channel = std::make_unique<Channel>();
        if (!channel->socket.isOpen())
            return;
        const int descriptor = channel->socket.descriptor();
        channel->readable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        QObject::connect(channel->readable.get(), &QSocketNotifier::activated, &answers,
                         [this] { collectReplies(); });
        channel->writable = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Write);
        channel->writable->setEnabled(false);
        QObject::connect(channel->writable.get(), &QSocketNotifier::activated, &answers,
                         [this] { sendWaitingRequests(); });
        channels.push_back(std::move(channel));
    } while (channels.size() * kProbesPerSocket < probes.size());
    canProbe = true;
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
    for (const auto& channel : channels)
        channel->writable->setEnabled(false);
    for (; nextToSend < probes.size(); ++nextToSend) {
        Probe& probe = probes[nextToSend];
        Channel& channel = channelOf(nextToSend);
        const PacketTime sentAt = packetClockNow();
        const IcmpSocket::SendOutcome outcome =
            channel.socket.sendEchoRequest(probe.address, probe.sequence);
        if (outcome == IcmpSocket::SendOutcome::Busy) {
            // Until the send buffer takes the request; its window starts from there.
            channel.writable->setEnabled(true);
            break;
        }
        probe.sent = outcome == IcmpSocket::SendOutcome::Sent;
        // A request that cannot go out has its window behind it.
        probe.sentAt = probe.sent ? sentAt : sentAt - replyWindow;
    }
    // Reported from the event loop, never from inside the constructor.
    if (!windowEnds.isActive())
        windowEnds.start(0);
}

void ProbeSweep::Work::collectReplies()
{
    for (const auto& channel : channels) {
        for (const EchoReply& reply : channel->socket.readPendingReplies())
            collectReply(reply);
    }
}

void ProbeSweep::Work::collectReply(const EchoReply& reply)
{
    Probe* probe = probeOf(reply.source);
    if (!probe || !probe->sent || probe->answeredLate || reply.sequence != probe->sequence)
        return;
    const PacketTime roundTrip = reply.arrival - probe->sentAt;
    if (!probe->reported && roundTrip <= replyWindow) {
        report(*probe, true);
    } else if (roundTrip <= lateReplyLimit) {
        if (!probe->reported)
            report(*probe, false);
        probe->answeredLate = true;
        emit sweep.answeredLate(QHostAddress(probe->address).toString());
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
        lookUp(probe);
    emit sweep.probed(QHostAddress(probe.address).toString(), answered);
}

void ProbeSweep::Work::lookUp(Probe& probe)
{
    if (!std::exchange(probe.lookedUp, true))
        startLookup(probe.address);
}

void ProbeSweep::Work::startLookup(quint32 address)
{
    lookupThreads().start([receiver = QPointer<QObject>(&answers), work = this, address] {
        const QString name = resolverName(address);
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

QString getUserName()
{
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return qEnvironmentVariable("USER");
    const QString fullName = QString::fromLocal8Bit(found->pw_gecos).section(u',', 0, 0).trimmed();
    return fullName.isEmpty() ? QString::fromLocal8Bit(found->pw_name) : fullName;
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
    return parsed ? resolverName(*parsed) : QString();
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
                       std::chrono::milliseconds lateReplyLimit, QObject* parent)
    : QObject(parent), m_work(std::make_unique<Work>(*this, addresses, replyWindow, lateReplyLimit))
{
}

ProbeSweep::~ProbeSweep() = default;

void ProbeSweep::lookUpName(const QString& address)
{
    const std::optional<quint32> parsed = parseIPv4(address);
    if (Work::Probe* probe = parsed ? m_work->probeOf(*parsed) : nullptr)
        m_work->lookUp(*probe);
}

bool ProbeSweep::canProbe() const
{
    return m_work->canProbe;
}

quint16 udpPortOf(qint32 portValue)
{
    return quint16(portValue & 0xFFFF);
}

} // namespace platform
