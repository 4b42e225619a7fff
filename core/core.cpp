#include "core/core.h"

#include "core/message_text.h"
#include "history/save_history.h"
#include "lan/lan_interface.h"
#include "lan/messenger_process.h"
#include "lan/network_services.h"
#include "lan/peer_names.h"
#include "links/ipmsg/ipmsg_link.h"
#include "links/ombrel/ombrel_link.h"
#include "session/autostart.h"

#include <QHostAddress>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace {

// Why the port could not be opened and what to do: the program holding it, where the
// system tells.
// The IP Messenger protocol's port.

QString unknownInterfaceText(const QString& name)
{
    return QStringLiteral("网络接口%1不存在、未启用或没有IPv4地址，无法刷新计算机列表！"
                          "请用命令 ip -4 addr 查看本机的网络接口，"
                          "再用 --interface 选项指定其中连着局域网的那一个。")
        .arg(name);
}

QString noAddressText()
{
    return QStringLiteral("找不到本机的网络地址，无法刷新计算机列表！"
                          "请检查网线或无线网络是否已连接，连上后本程序会自动刷新计算机列表。");
}

bool sameLan(const std::optional<platform::LanInterface>& a,
             const std::optional<platform::LanInterface>& b)
{
    if (!a || !b)
        return !a && !b;
    return a->name == b->name && a->address == b->address && a->prefixLength == b->prefixLength &&
           a->broadcast == b->broadcast;
}

// The port value every copy of the program binds and sends to, kept as it always was so
// that copies built alike meet. It is wider than a UDP port can be: sockets take its low
// 16 bits, 40027 (platform::udpPortOf), the port peers send to and firewalls open.
constexpr qint32 kListenPortValue = 760923;

} // namespace

QString subnetPrefixOf(const QString& address)
{
    const QStringList parts = address.split(u'.');
    if (parts.size() < 3)
        return {};
    return parts.at(0) + u'.' + parts.at(1) + u'.' + parts.at(2) + u'.';
}

Core::Core(QObject* parent)
    : Core(std::make_unique<links::ombrel::OmbrelLink>(kListenPortValue),
           links::SystemClock::instance(), parent, std::make_unique<links::ipmsg::IpmsgLink>())
{
}

Core::Core(std::unique_ptr<links::Link> ownLink, const links::Clock& clock, QObject* parent,
           std::unique_ptr<links::Link> ipmsgLink)
    : QObject(parent), m_clock(clock), m_link(std::move(ownLink)), m_ipmsg(std::move(ipmsgLink))
{
    connectIpmsgLink();
    connect(m_link.get(), &links::Link::messageReceived, this, &Core::onDatagramArrived);
    connect(m_link.get(), &links::Link::receivingStopped, this, [this] {
        history.appendError(
            QStringLiteral("通信端口%1停止了接收，将收不到别人发送给您的信息！请重新启动程序。")
                .arg(platform::udpPortOf(state.listenPort)));
    });
    connect(m_link.get(), &links::Link::lossesReported, this, &Core::onLossesReported);
    connect(m_link.get(), &links::Link::sendReported, this, &Core::onSendReported);
    connect(m_link.get(), &links::Link::portProblem, this, &Core::onPortProblem);
    connect(m_link.get(), &links::Link::portOpened, this, [this](quint16 port) {
        history.appendNotice(
            QStringLiteral("已打开通信端口%1，现在可以收到别人发送给您的信息了。").arg(port));
    });
    m_broadcastRefusalWait.setSingleShot(true);
    // One deadline from the last datagram sent: a front end that ends on
    // broadcastRefusalsReported has heard every refusal the wait allows for.
    m_broadcastRefusalWait.setTimerType(Qt::PreciseTimer);
    connect(&m_broadcastRefusalWait, &QTimer::timeout, this, &Core::reportBroadcastRefusals);
    connect(&m_scan, &SubnetScan::computerFound, this,
            [this](const QString& name, const QString& address) {
                // Blank (a stranger's answer of spaces): nothing anyone could pick.
                if (name.trimmed().isEmpty())
                    return;
                m_scanning.insert(name, address);
                m_scanNames.insert(address, name);
                listComputer(listedAt(address, name), true);
            });
    connect(&m_scan, &SubnetScan::lateComputerFound, this, &Core::onLateComputerFound);
    connect(&m_scan, &SubnetScan::hostProbed, this, &Core::hostProbed);
    connect(&m_scan, &SubnetScan::finished, this, &Core::onScanFinished);
    connect(&m_scan, &SubnetScan::settled, this, &Core::computerListSettled);
}

Core::~Core() = default;

bool Core::takeInstanceGuard()
{
    state.instanceAtom = platform::InstanceLock::acquire(Core::kInstanceName);
    return !state.instanceAtom.takenByAnotherCopy();
}

void Core::useLan(const std::optional<platform::LanInterface>& lan)
{
    // The LAN's interface gives the own address: Debian names the host 127.0.1.1.
    m_lan = lan;
    m_ownAddress = m_lan ? platform::dottedAddress(m_lan->address) : QString();
    state.subnetPrefix = subnetPrefixOf(m_ownAddress);
    m_range.clear();
    if (m_lan) {
        for (const quint32 address : platform::scanRange(*m_lan))
            m_range << platform::dottedAddress(address);
    }
    state.scanLimit = qint32(m_range.size());
}

void Core::onNetworkChanged()
{
    const std::optional<platform::LanInterface> lan =
        platform::findLanInterface(m_requestedInterface);
    if (sameLan(lan, m_lan))
        return;
    useLan(lan);
    m_link->setLocal(localIdentity());
    if (m_ipmsg)
        m_ipmsg->setLocal(localIdentity());
    if (!m_lan) {
        history.appendError(QStringLiteral("网络已断开：找不到本机的网络地址，"
                                           "暂时不能刷新计算机列表，也不能按名称发送信息。"
                                           "网络恢复后本程序会自动继续。"));
        return;
    }
    history.appendNotice(QStringLiteral("网络已变化：现在使用%1 %2/%3")
                             .arg(m_lan->name, m_ownAddress)
                             .arg(m_lan->prefixLength));
    // The list is of the network that was: it is found again, after a refresh that runs.
    if (state.refreshInProgress)
        m_refreshAfterScan = true;
    else
        refreshComputerList();
}

void Core::readOwnAddress()
{
    useLan(platform::findLanInterface(m_requestedInterface));
    state.listenPort = kListenPortValue;
    state.hostName = platform::getHostName();
    state.cancelRequested = false;
    state.refreshInProgress = false;
}

void Core::start()
{
    readOwnAddress();
    // The network a laptop starts without, or moves to, is taken up as it comes.
    connect(&m_networkWatch, &platform::NetworkWatch::changed, this, &Core::onNetworkChanged);
    m_networkWatch.start();
    history.setText(welcomeBanner());
    m_starting = true;
    connect(&history, &History::errorAppended, this, [this] {
        if (!m_starting)
            return;
        m_startedWithErrors = true;
        emit startupErrorReported();
    });
    if (!state.instanceAtom.held())
        history.appendError(QStringLiteral("无法建立运行标记，不能阻止本程序被重复运行！"
                                           "请不要再启动第二份本程序，否则信息可能被另一份收走。"));
    if (!m_requestedInterface.isEmpty() && !m_lan)
        history.appendError(unknownInterfaceText(m_requestedInterface));
    else if (state.subnetPrefix.isEmpty())
        history.appendError(noAddressText());

    m_link->open(localIdentity());
    if (m_ipmsg)
        m_ipmsg->open(localIdentity());

    registerAutostart();
    m_messengerAvailable = platform::messengerServiceAvailable();
}

void Core::registerAutostart()
{
    const QString program = platform::executablePath();
    if (!m_autostartRequested && platform::inBuildTree(program))
        return;
    // A failed write is not reported: the program runs as well without the entry.
    QString what;
    switch (platform::registerAutostart(program)) {
    case platform::Autostart::Written:
    case platform::Autostart::Unchanged:
    case platform::Autostart::NotWritten:
        return;
    case platform::Autostart::NotOurs:
        what = QStringLiteral("不是本程序的");
        break;
    case platform::Autostart::Link:
        what = QStringLiteral("是一个符号链接，本程序不经由链接写入文件");
        break;
    case platform::Autostart::OtherOwner:
        what = QStringLiteral("属于另一个用户");
        break;
    }
    history.appendError(QStringLiteral("登录自动运行文件%1%2，未改动它！"
                                       "要本程序在登录时自动运行，请删除或改名这个文件，"
                                       "然后重新启动本程序。")
                            .arg(platform::autostartEntryPath(), what));
}

QString Core::holderText(const links::PortProblem& problem)
{
    const QString findHolder = QStringLiteral("sudo ss -%1lpn 'sport = :%2'")
                                   .arg(QChar(problem.tcp ? u't' : u'u'))
                                   .arg(problem.port);
    if (problem.error != EADDRINUSE)
        return QStringLiteral("系统报告：%1")
            .arg(QString::fromLocal8Bit(std::strerror(problem.error)));
    if (problem.holderProcessId != 0)
        return QStringLiteral("端口被程序“%1”（进程号%2，用户%3）占用，请关闭这个程序")
            .arg(problem.holderProgram)
            .arg(problem.holderProcessId)
            .arg(problem.holderUser);
    if (problem.holderFound)
        return QStringLiteral("端口被用户%1的一个程序占用，请该用户关闭它"
                              "（管理员可以用命令 %2 查出是哪个程序）")
            .arg(problem.holderUser, findHolder);
    return QStringLiteral("端口被另一个程序占用，请关闭它（可以用命令 %1 查出是哪个程序）")
        .arg(findHolder);
}

QString Core::portErrorText(const links::PortProblem& problem)
{
    const QString text =
        problem.tcp
            ? QStringLiteral("无法打开TCP端口%1，暂时不能向使用IP Messenger（飞秋、iptux等）的"
                             "计算机发送文件，信息照常收发！")
                  .arg(problem.port)
        : problem.port == kIpmsgPort
            ? QStringLiteral("无法打开通信端口%1，暂时不能与使用IP Messenger（飞秋、iptux等）的"
                             "计算机互发信息，本程序之间的信息照常收发！")
                  .arg(problem.port)
            : QStringLiteral("无法打开通信端口%1，将收不到别人发送给您的信息！").arg(problem.port);
    return text + holderText(problem) +
           (problem.tcp ? QStringLiteral("。本程序会不断重试，端口空出后自动开始提供文件。")
                        : QStringLiteral("。本程序会不断重试，端口空出后自动开始接收。"));
}

void Core::onPortProblem(const links::PortProblem& problem)
{
    // Without a window, IP Messenger's port held by another program matters only to what
    // needs it: asking who is there, serving a file. It is told there (ipmsgPortHeldText).
    if (m_sendingOnly && problem.port == kIpmsgPort) {
        (problem.tcp ? m_filePortHeld : m_askPortHeld) = problem;
        return;
    }
    // A port the system picks, for sending alone (startSendingOnly).
    if (problem.port == 0)
        history.appendError(QStringLiteral("无法打开通信端口，不能发送信息！"));
    else
        history.appendError(portErrorText(problem));
}

void Core::onLossesReported(const links::LossReport& report)
{
    for (const links::LossReport::Sender& sender : report.senders)
        history.appendError((sender.over
                                 ? QStringLiteral("来自%1的信息太多，共丢弃了%2条信息！"
                                                  "对方发送得异常频繁，可能出了故障，")
                                 : QStringLiteral("来自%1的信息太多，到目前已丢弃%2条信息，对方仍在"
                                                  "异常频繁地发送，可能出了故障，"))
                                .arg(sender.address)
                                .arg(sender.count) +
                            QStringLiteral("请联系对方或网络管理员。"));
    if (report.dropped > 0)
        history.appendError(
            QStringLiteral("同时到达的信息太多，来不及接收，丢弃了%1条信息！"
                           "丢弃的信息无法找回，如有要紧的信息，请联系对方重新发送。")
                .arg(report.dropped));
}

void Core::startSendingOnly()
{
    m_commandLine = true;
    m_sendingOnly = true;
    readOwnAddress();
    m_link->openForSending(localIdentity());
    if (m_ipmsg)
        m_ipmsg->openForSending(localIdentity());
}

links::LocalIdentity Core::localIdentity() const
{
    return {state.hostName, platform::getUserName(), m_ownAddress,
            m_lan ? platform::dottedAddress(m_lan->broadcast) : QString()};
}

links::OutgoingMessage Core::outgoing(const QString& address, const QString& name, MessageKind kind,
                                      const QString& body, const QString& signature) const
{
    return {{links::LinkKind::Ombrel, address, name, name, {}},
            kind,
            body,
            signature,
            state.hostName,
            m_clock.wallTime(),
            {}};
}

QString Core::addressedName(const QString& shownTarget) const
{
    return shownTarget == visibleComputerName(m_target.name) ? m_target.name : shownTarget;
}

void Core::targetEdited()
{
    m_target = {};
    m_targetArrived = false;
}

void Core::pickComputer(const ListedComputer& computer)
{
    m_target = computer;
    m_targetArrived = false;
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

bool Core::acceptsMessage(MessageKind kind, const QString& body, const QString& signature)
{
    if (!hasBody(body))
        return false;
    // The time text has the same length whenever it is read: this is the size that goes out.
    const links::MessageFit fit = m_link->fit(outgoing({}, {}, kind, body, signature));
    if (!fit.fits()) {
        history.appendError(
            QStringLiteral(
                "信息太长，无法发送：共%1字节，一条信息最多%2字节！请缩短信息，或分几次发送。")
                .arg(fit.bytes)
                .arg(fit.mostBytes));
        return false;
    }
    return true;
}

void Core::refreshComputerList()
{
    // One at a time: the refresh button is disabled meanwhile; another caller waits its turn.
    if (state.refreshInProgress)
        return;
    if (!m_lan || state.subnetPrefix.isEmpty()) {
        history.appendError(m_lan || m_requestedInterface.isEmpty()
                                ? noAddressText()
                                : unknownInterfaceText(m_requestedInterface));
        m_starting = false;
        return;
    }
    m_scanning.clear();
    m_listed.clear();
    m_scanNames.clear();
    state.refreshInProgress = true;
    // Without a window here: the LAN's IP Messenger users are asked who is there (they list
    // this computer until this front end ends); they answer within the scan.
    if (m_sendingOnly && m_ipmsg) {
        if (m_askPortHeld)
            history.appendError(
                QStringLiteral("无法打开通信端口2425，不能询问局域网上谁使用IP Messenger（飞秋、"
                               "iptux等），列表中没有他们！") +
                holderText(*m_askPortHeld) + QStringLiteral("。"));
        m_ipmsg->ask({});
    }
    emit refreshStarted();
    // IP Messenger users are listed by their own announcements, not by the scan: they stay
    // in the list while it is found again (the first refresh comes after their answers to
    // the start's entry).
    QList<links::Peer> announced;
    for (const links::Peer& peer : std::as_const(m_ipmsgPeers)) {
        if (peer.link == links::LinkKind::IpMessenger && peer.address != m_ownAddress)
            announced << peer;
    }
    std::sort(announced.begin(), announced.end(), [](const links::Peer& a, const links::Peer& b) {
        return QHostAddress(a.address).toIPv4Address() < QHostAddress(b.address).toIPv4Address();
    });
    for (const links::Peer& peer : std::as_const(announced))
        listComputer(listedAt(peer.address, {}), false);
    history.appendNotice(refreshingText());
    m_scan.start(m_range, m_lan->name, m_ownAddress, state.hostName);
}

void Core::onLateComputerFound(const QString& name, const QString& address)
{
    if (name.trimmed().isEmpty())
        return;
    // Until the scan is complete its finds are not yet the table lookups go by.
    (state.refreshInProgress ? m_scanning : m_scanTable).insert(name, address);
    m_scanNames.insert(address, name);
    listComputer(listedAt(address, name), false);
}

int Core::rowFor(const QString& address) const
{
    // The list stays in address order.
    const quint32 value = QHostAddress(address).toIPv4Address();
    const auto after =
        std::find_if(m_listed.cbegin(), m_listed.cend(), [value](const ListedComputer& listed) {
            return QHostAddress(listed.address).toIPv4Address() > value;
        });
    return int(after - m_listed.cbegin());
}

qsizetype Core::rowOf(const QString& address) const
{
    const auto found =
        std::find_if(m_listed.cbegin(), m_listed.cend(), [&address](const ListedComputer& listed) {
            return listed.address == address;
        });
    return found == m_listed.cend() ? -1 : found - m_listed.cbegin();
}

void Core::listComputer(const ListedComputer& computer, bool scanTurn)
{
    if (const qsizetype row = rowOf(computer.address); row >= 0) {
        m_listed[row] = computer;
        emit computerChanged(computer.name, computer.address, int(row), computer.receiver);
        return;
    }
    const int row = rowFor(computer.address);
    m_listed.insert(row, computer);
    if (scanTurn && row == m_listed.size() - 1)
        emit computerFound(computer.name, computer.address, computer.receiver);
    else
        emit computerInserted(computer.name, computer.address, row, computer.receiver);
}

void Core::onScanFinished(SubnetScan::End end)
{
    switch (end) {
    case SubnetScan::End::Cancelled:
        history.appendNotice(QStringLiteral("已取消刷新计算机列表。"));
        break;
    case SubnetScan::End::Finished:
        history.appendNotice(QStringLiteral("计算机列表刷新完毕。") + beyondTheScanText());
        break;
    case SubnetScan::End::CannotProbe:
        history.appendError(QStringLiteral(
            "无法刷新计算机列表：本用户不能发送ping（ICMP回显）。"
            "请用sysctl设置net.ipv4.ping_group_range，使它包含本用户的组："
            "运行 sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" ；"
            "要在重新开机后仍然有效，再把一行 net.ipv4.ping_group_range = 0 2147483647 "
            "写进文件 /etc/sysctl.d/60-ping-group.conf 。"
            "没有管理员权限的话，请您的系统管理员来设置。"));
        // This computer needs no probe.
        m_scanning.insert(state.hostName, m_ownAddress);
        m_scanNames.insert(m_ownAddress, state.hostName);
        listComputer({state.hostName, m_ownAddress, Receiver::ThisProgram}, true);
        break;
    }
    // Lookups keep the last complete scan: a part of one would miss other computers that
    // carry a name.
    if (end != SubnetScan::End::Cancelled)
        m_scanTable = std::exchange(m_scanning, {});
    state.refreshInProgress = false;
    state.cancelRequested = false;
    m_starting = false;
    emit refreshEnded();
    if (std::exchange(m_refreshAfterScan, false))
        QMetaObject::invokeMethod(this, &Core::refreshComputerList, Qt::QueuedConnection);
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
    // Where no service knows the name: the row the target box shows, else where the last
    // scan saw it, else asked on the LAN, else where a message under it came from.
    const auto notResolved = [this, lookup, names, found](qsizetype index) {
        const QString& name = names.at(index);
        if (name == m_target.name && !m_target.address.isEmpty()) {
            found(index, {m_target.address});
            return;
        }
        QStringList seen = m_scanTable.values(name) + ipmsgAddressesOf(name);
        if (!seen.isEmpty()) {
            seen.removeDuplicates();
            found(index, seen);
            return;
        }
        // Without a window nobody has told this front end the IP Messenger users' nicks: the
        // LAN is asked beside the name services, and its answers waited for after them.
        const bool askLan = m_sendingOnly && m_ipmsg && !m_askPortHeld;
        if (askLan)
            m_ipmsg->ask({});
        // Every computer that claims the name within the wait: several are refused as a name
        // several computers in the scan carry.
        platform::askPeerAddress(
            name, m_lan.value_or(platform::LanInterface{}), lookup,
            [this, found, index, name, askLan, lookup](const QStringList& addresses) {
                const QString sender = m_senders.value(name);
                if (addresses.isEmpty() && askLan)
                    return awaitIpmsgNick(name, lookup, [found, index](const QStringList& seen) {
                        found(index, seen);
                    });
                if (addresses.isEmpty() && !sender.isEmpty()) {
                    history.appendNotice(
                        QStringLiteral("系统、计算机列表和局域网中都没有名为|") + name +
                        QStringLiteral("|的计算机，按署这个名的最近一条信息的来源地址") + sender +
                        QStringLiteral("发送。"));
                    found(index, {sender});
                    return;
                }
                // Any computer may answer for any name: the one that did is named.
                if (addresses.size() == 1)
                    history.appendNotice(QStringLiteral("局域网中只有") + addresses.constFirst() +
                                         QStringLiteral("回答了名称|") + name +
                                         QStringLiteral("|，信息发往这个地址。"));
                found(index, addresses);
            });
    };
    for (qsizetype index = 0; index < names.size(); ++index) {
        // A reply to the message the target box shows.
        if (m_targetArrived && names.at(index) == m_target.name) {
            QMetaObject::invokeMethod(
                lookup, [found, index, address = m_target.address] { found(index, {address}); },
                Qt::QueuedConnection);
            continue;
        }
        // An address typed as one is its own answer: no lookup, no busy buttons, no turn of the
        // event loop before the send goes out.
        if (const std::optional<quint32> address = platform::parseIPv4(names.at(index))) {
            found(index, {QHostAddress(*address).toString()});
            continue;
        }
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
        QTimer::singleShot(kSlowLookupMs, lookup, [this, lookup, names] {
            if (lookup->waiting > 0)
                emit lookupWaiting(QStringLiteral("正在等待名称服务器回答|") +
                                   names.join(QStringLiteral("|、|")) +
                                   QStringLiteral("|的地址，请稍候……"));
        });
    }
    found(-1, {});
}

void Core::addressOf(const QString& name, std::function<void(const QStringList& addresses)> done)
{
    addressesOf({name}, [done = std::move(done)](const QList<QStringList>& addresses) {
        done(addresses.constFirst());
    });
}

QStringList Core::ipmsgAddressesOf(const QString& name) const
{
    // An IP Messenger user by nick, or by nick and host name as the history shows them.
    QStringList seen;
    for (const links::Peer& peer : std::as_const(m_ipmsgPeers)) {
        if (peer.link == links::LinkKind::IpMessenger &&
            (peer.name == name || ipmsgShownName(peer) == name))
            seen << peer.address;
    }
    return seen;
}

void Core::awaitIpmsgNick(const QString& name, QObject* context,
                          std::function<void(const QStringList& addresses)> done)
{
    auto* wait = new QObject(context);
    auto finished = std::make_shared<bool>(false);
    const auto end = [this, name, wait, finished, done = std::move(done)] {
        if (std::exchange(*finished, true))
            return;
        wait->deleteLater();
        done(ipmsgAddressesOf(name));
    };
    if (!ipmsgAddressesOf(name).isEmpty())
        return end();
    // A user who answers with this nick ends the wait, after the others that answer as fast.
    connect(m_ipmsg.get(), &links::Link::peerAnnounced, wait, [this, name, wait, end] {
        if (!ipmsgAddressesOf(name).isEmpty())
            QTimer::singleShot(kSameNickGraceMs, wait, end);
    });
    QTimer::singleShot(kNickWaitMs, wait, end);
}

bool Core::isOneComputer(const QString& target, const QStringList& addresses)
{
    if (addresses.isEmpty() && !m_lan) {
        reportNoNetwork(target);
        return false;
    }
    if (addresses.isEmpty()) {
        history.appendError(
            QStringLiteral("找不到目标计算机|") + target +
            QStringLiteral("|！请检查计算机名是否写对、对方是否已开机并连在本网络上；") +
            (m_commandLine ? QStringLiteral("也可以用命令 ombrel list 列出本网络上的计算机，"
                                            "再用列出的名称或地址发送。")
                           : QStringLiteral("也可以点击“刷新网上邻居”，再从列表中选择。")));
        return false;
    }
    if (addresses.size() > 1) {
        QStringList sorted = addresses;
        std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
            return QHostAddress(a).toIPv4Address() < QHostAddress(b).toIPv4Address();
        });
        history.appendError(QStringLiteral("局域网中有多台计算机名为|") + target +
                            QStringLiteral("|：") + sorted.join(QStringLiteral("、")) +
                            QStringLiteral("，不知道该发给哪一台，信息未发送！") +
                            (m_commandLine ? QStringLiteral("请改用要发给的那一台的地址发送。")
                                           : QStringLiteral("请在计算机列表中点选要发给的那一台，"
                                                            "或在目标计算机中输入它的地址。")));
        return false;
    }
    return true;
}

QString Core::beyondTheScanText() const
{
    if (!m_lan || m_lan->prefixLength >= platform::kWidestScannedPrefix)
        return {};
    const auto network = [this](int prefixLength) {
        const quint32 mask = ~quint32(0) << (32 - prefixLength);
        return platform::dottedAddress(m_lan->address & mask) + u'/' +
               QString::number(prefixLength);
    };
    return QStringLiteral("本网络%1比扫描的范围大：只扫描了%2，其外的计算机不会列出，"
                          "但按名称发送仍能送达。")
        .arg(network(m_lan->prefixLength), network(platform::kWidestScannedPrefix));
}

void Core::reportNoNetwork(const QString& target)
{
    // Without a network no name is found: it is the network the user must see to.
    history.appendError(QStringLiteral("本机没有连上网络，信息未发送到|") + target +
                        QStringLiteral("|！请检查网线或无线网络是否已连接。"));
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
