#include "core/core.h"

#include "core/message_text.h"
#include "history/save_history.h"
#include "lan/messenger_process.h"
#include "lan/network_services.h"
#include "lan/peer_names.h"
#include "session/autostart.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>

namespace {

const QString kInstanceName = QStringLiteral("ombrel.net.zindle");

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
                // Blank (a stranger's answer of spaces): nothing anyone could pick.
                if (name.trimmed().isEmpty())
                    return;
                m_scanning.insert(name, address);
                emit computerFound(name, address);
            });
    connect(&m_scan, &SubnetScan::hostProbed, this, &Core::hostProbed);
}

Core::~Core()
{
    platform::releaseInstanceLock(state.instanceAtom);
}

bool Core::takeInstanceGuard()
{
    state.instanceAtom = platform::acquireInstanceLock(kInstanceName);
    return !state.instanceAtom.takenByAnotherCopy;
}

void Core::start()
{
    m_ownAddress = ownAddress();
    state.subnetPrefix = subnetPrefixOf(m_ownAddress);
    state.scanLimit = 255;
    state.listenPort = 760923;
    state.hostName = platform::getHostName();
    state.cancelRequested = false;
    state.refreshInProgress = false;
    history.setText(welcomeBanner());
    if (!state.instanceAtom.held())
        history.appendError(QStringLiteral("无法建立运行标记，不能阻止本程序被重复运行！"));
    if (state.subnetPrefix.isEmpty())
        history.appendError(QStringLiteral("找不到本机的网络地址，无法刷新计算机列表！"));

    if (!m_datagram.setPort(state.listenPort))
        history.appendError(QStringLiteral("无法打开通信端口%1，将收不到别人发送给您的信息！")
                                .arg(platform::udpPortOf(state.listenPort)));

    if (platform::registerAutostart(platform::executablePath()) == platform::Autostart::NotOurs)
        history.appendError(QStringLiteral("登录自动运行文件%1不是本程序的，未改动它！")
                                .arg(platform::autostartEntryPath()));
    m_messengerAvailable = platform::messengerServiceAvailable();
}

void Core::prepareExit()
{
    // An exit chosen inside a running refresh: its loop stops at the host being probed.
    state.cancelRequested = true;
    platform::releaseInstanceLock(state.instanceAtom);
}

QString Core::addressedName(const QString& shownTarget) const
{
    return shownTarget == visibleComputerName(m_target.name) ? m_target.name : shownTarget;
}

void Core::pickComputer(const ListedComputer& computer)
{
    m_target = computer;
    emit targetChanged(visibleComputerName(computer.name));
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
    if (state.subnetPrefix.isEmpty()) {
        history.appendError(QStringLiteral("找不到本机的网络地址，无法刷新计算机列表！"));
        return;
    }
    emit refreshStarted();
    m_scanning.clear();
    state.refreshInProgress = true;
    history.appendNotice(refreshingText());

    const SubnetScan::End end =
        m_scan.scan(state.subnetPrefix, state.scanLimit, m_ownAddress, state.hostName,
                    [this] { return state.cancelRequested; });
    switch (end) {
    case SubnetScan::End::Cancelled:
        history.appendNotice(QStringLiteral("已取消刷新计算机列表。"));
        break;
    case SubnetScan::End::Finished:
        history.appendNotice(QStringLiteral("计算机列表刷新完毕。"));
        break;
    case SubnetScan::End::RanOut:
        break;
    case SubnetScan::End::CannotProbe:
        history.appendError(
            QStringLiteral("无法刷新计算机列表：本用户不能发送ping（ICMP回显）。"
                           "请用sysctl设置net.ipv4.ping_group_range，使它包含本用户的组。"));
        // This computer needs no probe.
        m_scanning.insert(state.hostName, m_ownAddress);
        emit computerFound(state.hostName, m_ownAddress);
        break;
    }
    // Lookups keep the last complete scan: a part of one would miss other computers that
    // carry a name.
    if (end != SubnetScan::End::Cancelled)
        m_scanTable = std::exchange(m_scanning, {});

    emit refreshEnded();
    state.refreshInProgress = false;
    state.cancelRequested = false;
}

void Core::addressesOf(const QStringList& names,
                       std::function<void(const QList<QStringList>& addresses)> done)
{
    // One call's answers. It is the context of every question it asks: a core that goes
    // away takes its unanswered questions with it.
    struct Lookup : QObject
    {
        using QObject::QObject;
        QList<QStringList> addresses;
        qsizetype waiting = 0;
        bool announced = false;
    };
    auto* lookup = new Lookup(this);
    lookup->addresses.resize(names.size());
    // One more than the names, until every question is out: an answer known at once must
    // not end the call early.
    lookup->waiting = names.size() + 1;
    const auto found = [this, lookup, done = std::move(done)](qsizetype index,
                                                              const QStringList& addresses) {
        if (index >= 0)
            lookup->addresses[index] = addresses;
        if (--lookup->waiting > 0)
            return;
        lookup->deleteLater();
        if (lookup->announced)
            emit lookupEnded();
        done(lookup->addresses);
    };
    // Where no service knows the name: the computer the target box names, else where the
    // last scan saw it, else asked on the LAN.
    const auto notResolved = [this, lookup, names, found](qsizetype index) {
        const QString& name = names.at(index);
        if (name == m_target.name && !m_target.address.isEmpty()) {
            found(index, {m_target.address});
            return;
        }
        QStringList seen = m_scanTable.values(name);
        if (!seen.isEmpty()) {
            seen.removeDuplicates();
            found(index, seen);
            return;
        }
        platform::askPeerAddress(name, state.subnetPrefix + QStringLiteral("255"), lookup,
                                 [found, index](const QString& address) {
                                     found(index, address.isEmpty() ? QStringList()
                                                                    : QStringList{address});
                                 });
    };
    for (qsizetype index = 0; index < names.size(); ++index) {
        platform::lookUpAddress(names.at(index), lookup,
                                [found, notResolved, index](const QString& address) {
                                    if (address.isEmpty())
                                        notResolved(index);
                                    else
                                        found(index, {address});
                                });
    }
    // The window paints and takes events meanwhile; its send buttons show they are busy.
    if (lookup->waiting > 1) {
        lookup->announced = true;
        emit lookupStarted();
    }
    found(-1, {});
}

void Core::addressOf(const QString& name, std::function<void(const QStringList& addresses)> done)
{
    addressesOf({name}, [done = std::move(done)](const QList<QStringList>& addresses) {
        done(addresses.constFirst());
    });
}

bool Core::isOneComputer(const QString& target, const QStringList& addresses)
{
    if (addresses.isEmpty()) {
        history.appendError(QStringLiteral("找不到目标计算机|") + target + QStringLiteral("|！"));
        return false;
    }
    if (addresses.size() > 1) {
        QStringList sorted = addresses;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return QHostAddress(a).toIPv4Address() < QHostAddress(b).toIPv4Address();
        });
        history.appendError(QStringLiteral("局域网中有多台计算机名为|") + target +
                            QStringLiteral("|：") + sorted.join(QStringLiteral("、")) +
                            QStringLiteral("，不知道该发给哪一台，信息未发送！"));
        return false;
    }
    return true;
}

void Core::cancelRefresh()
{
    // A cancel belongs to the refresh that runs; kept while idle it would stop the next one.
    if (state.refreshInProgress)
        state.cancelRequested = true;
}

void Core::clearHistory()
{
    history.clearHistory(state.refreshInProgress);
}

void Core::saveHistory(const QString& fileName)
{
    ::saveHistory(history, fileName);
}
