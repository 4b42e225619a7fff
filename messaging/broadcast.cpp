/*
 * Builds one message text and sends it as a separate datagram to each listed computer whose name
 * resolves, then records the names that were sent to in the history.
 */
#include "messaging/core.h"
#include "messaging/message_text.h"
#include "platform/network_services.h"

void Core::broadcastMessage(const QString& body, const QString& signature,
                            const QStringList& computers)
{
    if (!hasBody(body))
        return;
    const QString message =
        buildMessageText(MessageKind::Broadcast, state.hostName, timeText(), body, signature);
    // The leading "|" makes a size above 1 mean at least one successful send: "|" alone has size
    // 1, "|PC1|" has 5.
    QString reached = QStringLiteral("|");
    for (const QString& computer : computers) {
        const QString address = platform::hostToAddress(computer);
        if (!address.isEmpty() && m_datagram.sendDatagram(address, state.listenPort, message))
            reached += computer + u'|';
    }
    history.appendNotice(QStringLiteral("广播消息被发送到下列计算机：") + reached);
    // Like a failed direct send, a broadcast that reached nobody leaves the text to send again.
    if (reached.size() > 1)
        emit inputCleared();
}
