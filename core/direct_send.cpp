/*
 * Takes one direct message from the name in the target box to a computer: what was typed is
 * checked, the name is resolved to one address, and the message goes out by the protocol that
 * address is reached by. The address comes through a callback, so sendToTarget returns while the
 * lookup is still out and sendToAddress does the rest from the event loop. Paths that stop early
 * emit sendEnded themselves; the IP Messenger path leaves it to sendToIpmsgPeer.
 */
#include "core/core.h"
#include "core/message_text.h"

void Core::sendToTarget(const QString& shownTarget, const QString& body, const QString& signature,
                        const QStringList& attachments)
{
    // Settled before the lookup begins, so a pick or an edit made while it runs does not redirect
    // this message.
    const QString target = addressedName(shownTarget);
    // Files may go without a text, as these messengers send them.
    if (!hasTarget(target) ||
        (attachments.isEmpty() ? !acceptsMessage(MessageKind::Direct, body, signature)
                               : !acceptsAttachments(attachments))) {
        emit sendEnded(SendOutcome::Refused);
        return;
    }
    // Everything is captured by value: the answer comes after this call has returned, when the
    // caller's references may be gone.
    addressOf(target, [this, target, body, signature, attachments](const QStringList& addresses) {
        if (!isOneComputer(target, addresses)) {
            emit sendEnded(SendOutcome::NotFound);
            return;
        }
        // Without a window here nobody has told this front end who runs what: it asks the
        // computer first (which then lists it until this front end ends).
        const QString& address = addresses.constFirst();
        if (m_sendingOnly && m_ipmsg && address != m_ownAddress &&
            !m_ipmsgPeers.contains(address)) {
            // Connected before ask() is called, so that the answer cannot slip by. The signal
            // names the address it is about, and answers for other addresses are ignored.
            connect(m_ipmsg.get(), &links::Link::askEnded, this,
                    [this, target, body, signature, attachments, address](const QString& asked) {
                        if (asked != address)
                            return;
                        disconnect(m_ipmsg.get(), &links::Link::askEnded, this, nullptr);
                        sendToAddress(target, address, body, signature, attachments);
                    });
            m_ipmsg->ask(address);
            return;
        }
        sendToAddress(target, address, body, signature, attachments);
    });
}

void Core::sendToAddress(const QString& target, const QString& address, const QString& body,
                         const QString& signature, const QStringList& attachments)
{
    // A computer that runs an IP Messenger-family messenger and not this program.
    if (runsIpmsg(address)) {
        sendToIpmsgPeer(address, target, body, signature, attachments);
        return;
    }
    // The program's own datagram has no room for files.
    if (!attachments.isEmpty()) {
        history.appendError(
            QStringLiteral("无法向|") + target +
            QStringLiteral("|发送文件：只有使用IP Messenger（飞秋、iptux等）的计算机能接收"
                           "文件，本程序之间的信息（UDP端口40027）无法附带文件。"
                           "信息未发送！"));
        emit sendEnded(SendOutcome::Refused);
        return;
    }
    const links::OutgoingMessage message =
        outgoing(address, target, MessageKind::Direct, body, signature);
    const links::SendReport sent = m_link->send(message);
    if (sent.outcome == links::SendOutcome::Failed) {
        if (m_lan)
            history.appendError(QStringLiteral(
                "信息发送错误！请检查本机的网络连接，并确认信息不太长，然后重新发送。"));
        else
            reportNoNetwork(target);
        emit sendEnded(SendOutcome::Failed);
        return;
    }
    reportBroadcastRefusals();
    history.appendMessage({QStringLiteral("您于") + timeText(message.time) +
                               QStringLiteral("发送给|") + target + QStringLiteral("|的信息："),
                           body});
    history.appendNotice(QStringLiteral("信息已发送到目标计算机。"));
    // Sent means only that the datagram left: the computer can still refuse it afterwards, and
    // sent.id ties such a refusal to this message.
    awaitRefusals({{sent.id, target, message.to.address}}, false);
    emit inputCleared();
    emit sendEnded(SendOutcome::Sent);
}
