#include "messaging/core.h"
#include "messaging/message_text.h"

void Core::onDatagramArrived(const QByteArray& datagram, const QString& /*senderAddress*/)
{
    const ReceivedMessage message = parseReceivedDatagram(datagram);
    // A text without a sender field is still shown; only the reply address stays as it was.
    if (message.sender) {
        m_replyName = *message.sender;
        emit targetChanged(visibleName(m_replyName));
    }
    history.appendLine(separatorLine());
    history.appendLine(message.text);
    emit messageArrived();
}
