#include "core/core.h"

#include "core/message_text.h"
#include "history/save_history.h"
#include "lan/messenger_process.h"
#include "lan/network_services.h"
#include "lan/peer_names.h"
#include "session/autostart.h"

#include <QStringList>

namespace {

const QString kInstanceName = QStringLiteral("ombrel.net.zindle");

// The port value every copy of the program binds and sends to, kept as it always was so
// that copies built alike meet. It is wider than a UDP port can be: sockets take its low
// 16 bits, 40027 (platform::udpPortOf), the port peers send to and firewalls open.
constexpr qint32 kListenPortValue = 760923;
// Host numbers 1 to 255 of the /24: a refresh asks every one, and only a scan that got
// to the last is reported as finished.
constexpr int kLastHostNumber = 255;

const QString kNoAddressText = QStringLiteral("找不到本机的网络地址，无法刷新计算机列表！");

QString ownAddress()
{
    const QString address = platform::hostToAddress(platform::getHostName());
    // Debian names the host 127.0.1.1 in /etc/hosts; the LAN address is on an interface.
    if (address.isEmpty() || platform::isLoopbackAddress(address))
        return platform::primaryInterfaceAddress();
    return address;
}

} // namespace

QString subnetPrefixOf(const QString& address)
{
    const QStringList parts = address.split(u'.');
    if (parts.size() < 3)
        return {};
    return parts.at(0) + u'.' + parts.at(1) + u'.' + parts.at(2) + u'.';
}

Core::Core(QObject* parent) : QObject(parent)
{
    m_datagram.setObjectName(QStringLiteral("数据报"));
    connect(&m_datagram, &platform::DatagramEndpoint::datagramArrived, this,
            &Core::onDatagramArrived);
    connect(&m_datagram, &platform::DatagramEndpoint::receivingStopped, this, [this] {
        history.appendError(
            QStringLiteral("通信端口%1停止了接收，将收不到别人发送给您的信息！请重新启动程序。")
                .arg(platform::udpPortOf(state.listenPort)));
    });
    connect(&m_datagram, &platform::DatagramEndpoint::datagramsDropped, this, [this](qint64 count) {
        history.appendError(
            QStringLiteral("同时到达的信息太多，来不及接收，丢弃了%1条信息！").arg(count));
    });
    connect(&m_datagram, &platform::DatagramEndpoint::sendRefused, this, &Core::onSendRefused);
    m_broadcastRefusalWait.setSingleShot(true);
    connect(&m_broadcastRefusalWait, &QTimer::timeout, this, &Core::reportBroadcastRefusals);
    connect(&m_scan, &SubnetScan::computerFound, this,
            [this](const QString& name, const QString& address) {
                m_foundAt.insert(name, address);
                emit computerFound(name);
            });
    connect(&m_scan, &SubnetScan::hostProbed, this, &Core::hostProbed);
    connect(&m_scan, &SubnetScan::finished, this, &Core::onScanFinished);
}

Core::~Core() = default;

bool Core::takeInstanceGuard()
{
    state.instanceAtom = platform::InstanceLock::acquire(kInstanceName);
    return !state.instanceAtom.takenByAnotherCopy();
}

void Core::start()
{
    m_ownAddress = ownAddress();
    state.subnetPrefix = subnetPrefixOf(m_ownAddress);
    state.scanLimit = kLastHostNumber;
    state.listenPort = kListenPortValue;
    state.hostName = platform::getHostName();
    state.cancelRequested = false;
    state.refreshInProgress = false;
    history.setText(welcomeBanner());
    if (!state.instanceAtom.held())
        history.appendError(QStringLiteral("无法建立运行标记，不能阻止本程序被重复运行！"));
    if (state.subnetPrefix.isEmpty())
        history.appendError(kNoAddressText);

    if (!m_datagram.setPort(state.listenPort))
        history.appendError(QStringLiteral("无法打开通信端口%1，将收不到别人发送给您的信息！")
                                .arg(platform::udpPortOf(state.listenPort)));

    platform::registerAutostart(platform::executablePath());
    m_messengerAvailable = platform::messengerServiceAvailable();
}

QString Core::addressedName(const QString& shownTarget) const
{
    return shownTarget == visibleName(m_replyName) ? m_replyName : shownTarget;
}

bool Core::hasTarget(const QString& target)
{
    if (target.isEmpty())
        history.appendError(QStringLiteral("未指定目标计算机！"));
    return !target.isEmpty();
}

bool Core::hasBody(const QString& body)
{
    if (body.isEmpty())
        history.appendError(QStringLiteral("发送内容不能为空！"));
    return !body.isEmpty();
}

void Core::refreshComputerList()
{
    // One at a time: the refresh button is disabled meanwhile; another caller waits its turn.
    if (state.refreshInProgress)
        return;
    if (state.subnetPrefix.isEmpty()) {
        history.appendError(kNoAddressText);
        return;
    }
    m_foundAt.clear();
    state.refreshInProgress = true;
    emit refreshStarted();
    history.appendNotice(refreshingText());
    m_scan.start(subnetHostAddresses(state.subnetPrefix, state.scanLimit), m_ownAddress,
                 state.hostName);
}

void Core::onScanFinished(SubnetScan::End end)
{
    switch (end) {
    case SubnetScan::End::Cancelled:
        history.appendNotice(QStringLiteral("已取消刷新计算机列表。"));
        break;
    case SubnetScan::End::Finished:
        // Only a scan up to the subnet's last host is a finished refresh.
        if (state.scanLimit >= kLastHostNumber)
            history.appendNotice(QStringLiteral("计算机列表刷新完毕。"));
        break;
    case SubnetScan::End::CannotProbe:
        history.appendError(
            QStringLiteral("无法刷新计算机列表：本用户不能发送ping（ICMP回显）。"
                           "请用sysctl设置net.ipv4.ping_group_range，使它包含本用户的组。"));
        // This computer needs no probe.
        m_foundAt.insert(state.hostName, m_ownAddress);
        emit computerFound(state.hostName);
        break;
    }
    state.refreshInProgress = false;
    state.cancelRequested = false;
    emit refreshEnded();
}

void Core::addressesOf(const QStringList& names, AddressSource source,
                       std::function<void(const QStringList& addresses)> done)
{
    // One call's answers. It is the context of every question it asks: a core that goes
    // away takes its unanswered questions with it.
    struct Lookup : QObject
    {
        using QObject::QObject;
        QStringList addresses;
        qsizetype waiting = 0;
        bool announced = false;
    };
    auto* lookup = new Lookup(this);
    lookup->addresses.resize(names.size());
    // One more than the names, until every question is out: an answer known at once must
    // not end the call early.
    lookup->waiting = names.size() + 1;
    const auto found = [this, lookup, done = std::move(done)](qsizetype index,
                                                              const QString& address) {
        if (index >= 0)
            lookup->addresses[index] = address;
        if (--lookup->waiting > 0)
            return;
        lookup->deleteLater();
        if (lookup->announced)
            emit lookupEnded();
        done(lookup->addresses);
    };
    // Where no service knows the name: where it was seen, else asked on the LAN.
    const auto notResolved = [this, lookup, names, found](qsizetype index) {
        const QString& name = names.at(index);
        const QString seen = m_foundAt.value(name, m_sentFrom.value(name));
        if (!seen.isEmpty()) {
            found(index, seen);
            return;
        }
        platform::askPeerAddress(name, state.subnetPrefix + QStringLiteral("255"), lookup,
                                 [found, index](const QString& address) { found(index, address); });
    };
    for (qsizetype index = 0; index < names.size(); ++index) {
        if (source == AddressSource::ScanFirst && m_foundAt.contains(names.at(index))) {
            found(index, m_foundAt.value(names.at(index)));
            continue;
        }
        platform::lookUpAddress(names.at(index), lookup,
                                [found, notResolved, index](const QString& address) {
                                    if (address.isEmpty())
                                        notResolved(index);
                                    else
                                        found(index, address);
                                });
    }
    // The window paints and takes events meanwhile; its send buttons show they are busy.
    if (lookup->waiting > 1) {
        lookup->announced = true;
        emit lookupStarted();
    }
    found(-1, {});
}

void Core::addressOf(const QString& name, std::function<void(const QString& address)> done)
{
    addressesOf(
        {name}, AddressSource::ResolverFirst,
        [done = std::move(done)](const QStringList& addresses) { done(addresses.constFirst()); });
}

void Core::cancelRefresh()
{
    // A cancel belongs to the refresh that runs; kept while idle it would stop the next one.
    if (!state.refreshInProgress)
        return;
    state.cancelRequested = true;
    m_scan.cancel();
}

void Core::clearHistory()
{
    history.clearHistory(state.refreshInProgress);
}

void Core::saveHistory(const QString& fileName)
{
    ::saveHistory(history, fileName);
}
