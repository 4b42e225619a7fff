/*
 * Keeps a table of LAN peers by address, m_ipmsgPeers, and uses it to list computers, to send them
 * messages with attachments, and to turn the link's later reports into history lines. Signals
 * wired in connectIpmsgLink fill and empty the table, and the sender of a received message is
 * added if it is missing. A successful send stores its id in m_awaitingReceipt and, with
 * attachments, in m_fileTargets. The report handlers look ids up there and ignore those they do
 * not find, so how a send ended is known only when its report arrives.
 */
#include "core/core.h"
#include "core/message_text.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>

// The host name is added only when it says something new: name "Li" on host "PC7" gives "Li
// (PC7)", while "PC7" on "PC7" stays "PC7". With one of the two empty the other is returned, and
// with both empty the result is empty.
QString Core::ipmsgShownName(const links::Peer& peer)
{
    if (peer.hostName.isEmpty() || peer.hostName == peer.name)
        return peer.name;
    if (peer.name.isEmpty())
        return peer.hostName;
    return peer.name + QStringLiteral(" (") + peer.hostName + u')';
}

// To be called once per link: Qt does not merge repeated connections, so a second call would
// handle every signal twice and write each notice twice. Without a link nothing is connected.
void Core::connectIpmsgLink()
{
    if (!m_ipmsg)
        return;
    connect(m_ipmsg.get(), &links::Link::peerAnnounced, this, &Core::onIpmsgPeerAnnounced);
    connect(m_ipmsg.get(), &links::Link::peerLeft, this, &Core::onIpmsgPeerLeft);
    connect(m_ipmsg.get(), &links::Link::messageReceived, this, &Core::onIpmsgMessage);
    connect(m_ipmsg.get(), &links::Link::lossesReported, this, &Core::onLossesReported);
    connect(m_ipmsg.get(), &links::Link::sendReported, this, &Core::onIpmsgReport);
    connect(m_ipmsg.get(), &links::Link::portProblem, this, &Core::onPortProblem);
    connect(m_ipmsg.get(), &links::Link::portOpened, this, [this](quint16 port) {
        history.appendNotice(QStringLiteral("已打开通信端口%1，现在可以与使用IP Messenger（飞秋、"
                                            "iptux等）的计算机互发信息了。")
                                 .arg(port));
    });
    connect(m_ipmsg.get(), &links::Link::tcpPortOpened, this, [this](quint16 port) {
        history.appendNotice(QStringLiteral("已打开TCP端口%1，现在可以向使用IP Messenger（飞秋、"
                                            "iptux等）的计算机发送文件了。")
                                 .arg(port));
    });
    connect(m_ipmsg.get(), &links::Link::fileSendReported, this, &Core::onFileSendReported);
    connect(m_ipmsg.get(), &links::Link::receivingStopped, this, [this] {
        history.appendError(QStringLiteral("通信端口2425停止了接收，将收不到IP Messenger（飞秋、"
                                           "iptux等）的用户发送给您的信息！请重新启动程序。"));
    });
}

// The order of the checks decides the result: the own address wins even if the table holds an
// entry for it, and an address without an entry is Unknown under its scan name, which may be
// empty.
ListedComputer Core::listedAt(const QString& address, const QString& scanName) const
{
    if (address == m_ownAddress)
        return {scanName, address, Receiver::ThisProgram};
    const auto peer = m_ipmsgPeers.constFind(address);
    if (peer == m_ipmsgPeers.cend())
        return {scanName, address, Receiver::Unknown};
    // Another copy of this program keeps the name the scan found it under.
    if (peer->link == links::LinkKind::Ombrel)
        return {scanName.isEmpty() ? peer->name : scanName, address, Receiver::ThisProgram};
    return {ipmsgShownName(*peer), address, Receiver::IpMessenger};
}

void Core::onIpmsgPeerAnnounced(const links::Peer& peer)
{
    // Stored before the checks below, so that a peer which gets no row can still be found by
    // listedAt, runsIpmsg and sendToIpmsg. A repeated announcement replaces the earlier entry for
    // that address.
    m_ipmsgPeers.insert(peer.address, peer);
    if (peer.address == m_ownAddress)
        return;
    // Copies of this program are listed as the scan finds them, by name.
    if (peer.link != links::LinkKind::IpMessenger && rowOf(peer.address) < 0)
        return;
    // An address the scan has not named gives an empty scan name here, for which listedAt falls
    // back to the peer's own name.
    listComputer(listedAt(peer.address, m_scanNames.value(peer.address)), false);
}

void Core::onIpmsgPeerLeft(const links::Peer& peer)
{
    // The entry goes first, whether or not the computer has a row. A row then either falls back to
    // the name the scan found, with an Unknown receiver, or is removed.
    m_ipmsgPeers.remove(peer.address);
    const qsizetype row = rowOf(peer.address);
    if (row < 0)
        return;
    const QString scanName = m_scanNames.value(peer.address);
    if (!scanName.isEmpty()) {
        listComputer({scanName, peer.address, Receiver::Unknown}, false);
        return;
    }
    // The signal carries the index the row had before removal, and m_listed is already shorter
    // when the receivers run.
    m_listed.removeAt(row);
    emit computerRemoved(int(row));
}

// False both for an address without an entry and for a peer that announced itself over another
// kind of link.
bool Core::runsIpmsg(const QString& address) const
{
    const auto found = m_ipmsgPeers.constFind(address);
    return found != m_ipmsgPeers.cend() && found->link == links::LinkKind::IpMessenger;
}

// Taken by value because the sender's name is rewritten before the message is passed on. An
// existing table entry is kept, so a message never overwrites what an announcement said.
void Core::onIpmsgMessage(links::Message message)
{
    // A sender that never announced itself is still answered the way it wrote.
    if (!m_ipmsgPeers.contains(message.sender.address))
        m_ipmsgPeers.insert(message.sender.address, message.sender);
    // Must come after the sender is stored: the table holds raw names, and a stored "Li (PC7)"
    // would be listed by ipmsgShownName as "Li (PC7) (PC7)".
    message.sender.name = ipmsgShownName(message.sender);
    onDatagramArrived(message);
    offerFiles(message);
}

// Returns no value when the message is too long, with the error already in the history, so the
// caller must not add another. Otherwise it returns the link's report, which can still be a
// failure. The link must exist: m_ipmsg is used here without a check.
std::optional<links::SendReport> Core::sendToIpmsg(const QString& address, const QString& name,
                                                   MessageKind kind, const QString& body,
                                                   const QString& signature,
                                                   const QStringList& attachments)
{
    links::OutgoingMessage message = outgoing(address, name, kind, body, signature);
    // An address missing from the table yields a default-constructed peer, not an error.
    message.to = m_ipmsgPeers.value(address);
    message.attachments = attachments;
    const links::MessageFit fit = m_ipmsg->fit(message);
    if (!fit.fits()) {
        // The numbers are filled into the last literal alone, before the name is joined on, so a
        // name containing "%1" is shown as it is.
        history.appendError(QStringLiteral("信息太长，无法发送给|") + name +
                            QStringLiteral("|：共%1字节，IP Messenger（飞秋、iptux等）的一条信息"
                                           "最多%2字节（UTF-8）！请缩短信息，或分几次发送。")
                                .arg(fit.bytes)
                                .arg(fit.mostBytes));
        return std::nullopt;
    }
    return m_ipmsg->send(message);
}

void Core::sendToIpmsgPeer(const QString& address, const QString& target, const QString& body,
                           const QString& signature, const QStringList& attachments)
{
    // Read before sending, so the history header gives the time the send began.
    const QDateTime time = m_clock.wallTime();
    const std::optional<links::SendReport> sent =
        sendToIpmsg(address, target, MessageKind::Direct, body, signature, attachments);
    if (!sent) {
        emit sendEnded(SendOutcome::Refused);
        return;
    }
    // The first text is chosen only if the reason equals the system's own wording for EADDRINUSE,
    // so whatever fills in the reason has to use that same wording. This test comes before the one
    // for attachments and so wins when both apply.
    if (sent->outcome == links::SendOutcome::Failed) {
        // The command line beside a window: the receipt would go to the window's port.
        history.appendError(
            sent->reason == QString::fromLocal8Bit(std::strerror(EADDRINUSE))
                ? QStringLiteral("本机的通信端口2425已被另一个程序（例如本程序的窗口）占用，"
                                 "收不到|") +
                      target +
                      QStringLiteral("|的回执，无法确认对方是否收到，信息未发送！"
                                     "请在本程序的窗口中发送。")
            : !attachments.isEmpty()
                ? QStringLiteral("信息和文件没有发送给|") + target + QStringLiteral("|：") +
                      sent->reason + QStringLiteral("！") +
                      (m_filePortHeld
                           ? holderText(*m_filePortHeld) + QStringLiteral("，然后重新发送。")
                           : QString())
                : QStringLiteral("信息发送错误！请检查本机的网络连接，然后重新发送。"));
        emit sendEnded(SendOutcome::Failed);
        return;
    }
    // Reached only once the link has taken the message, so the history shows no header for a
    // refused or failed send.
    history.appendMessage({QStringLiteral("您于") + timeText(time) + QStringLiteral("发送给|") +
                               target + QStringLiteral("|的信息："),
                           body});
    // A folder is announced without a size, since QFileInfo gives no total of a folder's contents.
    // Target and file name go into one arg call, which keeps a "%2" inside either from being
    // replaced.
    for (const QString& path : attachments)
        history.appendNotice(
            (QFileInfo(path).isDir()
                 ? QStringLiteral("已向|%1|提供文件夹|%2|，")
                       .arg(target, QFileInfo(path).fileName())
                 : QStringLiteral("已向|%1|提供文件|%2|（%3），")
                       .arg(target, QFileInfo(path).fileName(), sizeText(QFileInfo(path).size()))) +
            QStringLiteral("对方取走后会在这里告知。"));
    // The number of attachments is the count that onFileSendReported takes down to zero.
    if (!attachments.isEmpty())
        m_fileTargets.insert(sent->id, {target, attachments.size()});
    // Its notice comes with the receipt, or with the error when none comes.
    m_awaitingReceipt.insert(sent->id, target);
    // sendEnded is not emitted on this path; onIpmsgReport does it when the report for this id
    // arrives.
    emit inputCleared();
}

// An id is looked for among the broadcasts first, then among single sends. A broadcast is summed
// up only when its last receipt is settled: with A and B delivered and C not, the third report
// writes one notice for "|A|B|" and one error for "|C|".
void Core::onIpmsgReport(const links::SendReport& report)
{
    for (auto broadcast = m_broadcastReceipts.begin(); broadcast != m_broadcastReceipts.end();
         ++broadcast) {
        const auto waiting = broadcast->waiting.constFind(report.id);
        if (waiting == broadcast->waiting.cend())
            continue;
        (report.outcome == links::SendOutcome::Delivered ? broadcast->confirmed
                                                         : broadcast->unconfirmed)
            .append(*waiting);
        // Erasing invalidates the iterator, so the name has to be copied into its list first.
        broadcast->waiting.erase(waiting);
        if (!broadcast->waiting.isEmpty())
            return;
        const auto names = [](const QStringList& list) { return u'|' + list.join(u'|') + u'|'; };
        if (!broadcast->confirmed.isEmpty())
            history.appendNotice(
                QStringLiteral("下列使用IP Messenger的计算机确认收到了广播消息：") +
                names(broadcast->confirmed));
        if (!broadcast->unconfirmed.isEmpty())
            history.appendError(
                QStringLiteral(
                    "下列使用IP Messenger的计算机没有确认收到广播消息，对方可能没有收到：") +
                names(broadcast->unconfirmed) + QStringLiteral("请稍后向它们单独发送。"));
        // This invalidates the loop's iterator, so the return has to follow at once.
        m_broadcastReceipts.erase(broadcast);
        return;
    }
    const auto awaited = m_awaitingReceipt.constFind(report.id);
    if (awaited == m_awaitingReceipt.cend())
        return;
    // Copied because the erase destroys the entry the iterator points to. With the entry gone, a
    // second report for the same id is ignored and the send ends only once.
    const QString name = *awaited;
    m_awaitingReceipt.erase(awaited);
    if (report.outcome == links::SendOutcome::Delivered) {
        history.appendNotice(QStringLiteral("信息已送达计算机|") + name + QStringLiteral("|。"));
        emit sendEnded(SendOutcome::Sent);
        // Its receipt is all there is to know of it.
        emit sendSettled();
        return;
    }
    history.appendError(QStringLiteral("计算机|") + name +
                        QStringLiteral("|没有确认收到信息，对方可能没有收到！"
                                       "对方的信息程序可能已经退出，或对方已关机、断网；"
                                       "请稍后重新发送。"));
    emit sendEnded(SendOutcome::Failed);
}

// Stops at the first problem, so one error is written however many paths are bad. An empty list
// passes, and so does one of exactly kMostAttachments.
bool Core::acceptsAttachments(const QStringList& attachments)
{
    if (attachments.size() > kMostAttachments) {
        history.appendError(QStringLiteral("一条信息最多附带%1个文件或文件夹，信息未发送！"
                                           "请把文件放进一个文件夹，再附带这个文件夹。")
                                .arg(kMostAttachments));
        return false;
    }
    for (const QString& path : attachments) {
        const QFileInfo file(path);
        // Something that exists but is neither file nor folder, such as a named pipe, is turned
        // down with the same text as a missing path.
        if (!file.exists() || (!file.isFile() && !file.isDir())) {
            history.appendError(QStringLiteral("找不到要发送的文件|") + path +
                                QStringLiteral("|，信息未发送！"));
            return false;
        }
    }
    return true;
}

void Core::onFileSendReported(const links::FileSendReport& report)
{
    // Each send has one entry, shared by its attachments; a report for a send without an entry is
    // dropped.
    const auto target = m_fileTargets.find(report.send);
    if (target == m_fileTargets.end())
        return;
    const QString name = target->name;
    const QFileInfo file(report.path);
    const QString fileName = file.fileName();
    switch (report.outcome) {
    case links::FileSendReport::Outcome::Fetched:
        history.appendNotice(
            u'|' + name +
            (file.isDir() ? QStringLiteral("|已取走文件夹|") : QStringLiteral("|已取走文件|")) +
            fileName + QStringLiteral("|。"));
        break;
    case links::FileSendReport::Outcome::BrokenOff:
        history.appendError(u'|' + name + QStringLiteral("|没有取完|") + fileName +
                            QStringLiteral("|：") + report.reason +
                            QStringLiteral("。对方可以重新接收。"));
        // Leaves without counting down or emitting fileSendEnded: the receiver may fetch the file
        // again, and that later report still needs the entry.
        return;
    case links::FileSendReport::Outcome::Ended:
        history.appendError(u'|' + fileName + QStringLiteral("|没有发送给|") + name +
                            QStringLiteral("|：") + report.reason + QStringLiteral("。"));
        break;
    }
    // Only Fetched and Ended get here. With two files offered, one fetched and one ended take the
    // count from 2 to 0 and the entry is dropped.
    if (--target->offered == 0)
        m_fileTargets.erase(target);
    emit fileSendEnded(report.path, report.outcome == links::FileSendReport::Outcome::Fetched);
}
