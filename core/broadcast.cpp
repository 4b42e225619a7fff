#include "core/core.h"
#include "core/message_text.h"

void Core::broadcastMessage(const QString& body, const QString& signature,
                            const QList<ListedComputer>& computers)
{
    if (!acceptsMessage(MessageKind::Broadcast, body, signature)) {
        emit sendEnded(SendOutcome::Refused);
        return;
    }
    // Each row goes to its own address; only rows without one are looked up. Every name is
    // resolved before the first datagram goes out, so nothing that arrives meanwhile (this
    // computer's own copy among it) comes between the sends and the notice.
    QStringList unaddressed;
    for (const ListedComputer& computer : computers) {
        if (computer.address.isEmpty())
            unaddressed << computer.name;
    }
    addressesOf(unaddressed, [this, computers, body, signature](const QList<QStringList>& found) {
        QString reached = QStringLiteral("|");
        bool anySent = false;
        QList<SentTo> sentTo;
        QHash<links::SendId, QString> ipmsgSends;
        bool anyFound = false;
        auto lookedUp = found.cbegin();
        for (const ListedComputer& computer : computers) {
            QString address = computer.address;
            if (address.isEmpty()) {
                // A name that several computers carry names none of them.
                const QStringList& candidates = *lookedUp++;
                if (candidates.size() == 1)
                    address = candidates.constFirst();
            }
            if (address.isEmpty())
                continue;
            anyFound = true;
            if (runsIpmsg(address)) {
                // Confirmed or not, it is told in a notice of its own (ipmsg_peers.cpp).
                const std::optional<links::SendReport> sent =
                    sendToIpmsg(address, computer.name, MessageKind::Broadcast, body, signature);
                if (sent && sent->outcome != links::SendOutcome::Failed) {
                    reached += computer.name + u'|';
                    ipmsgSends.insert(sent->id, computer.name);
                }
                continue;
            }
            const links::SendReport sent = m_link->send(
                outgoing(address, computer.name, MessageKind::Broadcast, body, signature));
            if (sent.outcome != links::SendOutcome::Failed) {
                reached += computer.name + u'|';
                anySent = true;
                // This computer refuses only while no window of the program runs here (the
                // command line's broadcast): nobody missed anything.
                if (address != m_ownAddress)
                    sentTo.append({sent.id, computer.name, address});
            }
        }
        reportBroadcastRefusals();
        history.appendNotice(QStringLiteral("广播消息被发送到下列计算机：") + reached);
        awaitRefusals(sentTo, true);
        if (!ipmsgSends.isEmpty())
            m_broadcastReceipts.push_back({ipmsgSends, {}, {}});
        const bool sent = anySent || !ipmsgSends.isEmpty();
        // Like a failed direct send, a broadcast that reached nobody leaves the text to
        // send again.
        if (sent)
            emit inputCleared();
        emit sendEnded(sent       ? SendOutcome::Sent
                       : anyFound ? SendOutcome::Failed
                                  : SendOutcome::NotFound);
    });
}
