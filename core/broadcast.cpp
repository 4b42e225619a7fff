#include "core/core.h"
#include "core/message_text.h"

void Core::broadcastMessage(const QString& body, const QString& signature,
                            const QStringList& computers)
{
    if (!hasBody(body)) {
        emit sendEnded(SendOutcome::Refused);
        return;
    }
    const QString message =
        buildMessageText(MessageKind::Broadcast, state.hostName, timeText(), body, signature);
    // Every name is resolved before the first datagram goes out, so nothing that arrives
    // meanwhile (this computer's own copy among it) comes between the sends and the notice.
    addressesOf(computers, AddressSource::ScanFirst,
                [this, computers, message](const QStringList& addresses) {
                    QString reached = QStringLiteral("|");
                    QList<SentTo> sentTo;
                    bool anyFound = false;
                    for (qsizetype i = 0; i < computers.size(); ++i) {
                        if (addresses.at(i).isEmpty())
                            continue;
                        anyFound = true;
                        if (m_datagram.sendDatagram(addresses.at(i), state.listenPort, message)) {
                            reached += computers.at(i) + u'|';
                            sentTo.append({addresses.at(i), computers.at(i)});
                        }
                    }
                    reportBroadcastRefusals();
                    history.appendNotice(QStringLiteral("广播消息被发送到下列计算机：") + reached);
                    awaitRefusals(sentTo, true);
                    // Like a failed direct send, a broadcast that reached nobody leaves the
                    // text to send again.
                    if (!sentTo.isEmpty())
                        emit inputCleared();
                    emit sendEnded(!sentTo.isEmpty() ? SendOutcome::Sent
                                   : anyFound        ? SendOutcome::Failed
                                                     : SendOutcome::NotFound);
                });
}
