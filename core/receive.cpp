#include "core/core.h"
#include "core/message_text.h"

void Core::onDatagramArrived(const QByteArray& datagram, const QString& senderAddress)
{
    const ReceivedMessage message = parseReceivedDatagram(datagram);
    // A text without a sender field is still shown; only the reply address stays as it was.
    if (message.sender) {
        // Replies go by name; this address is for a name no resolver knows (a bare mDNS or
        // NetBIOS host name), and only while the target box shows it: any stranger can send
        // any name. A half-written message stays addressed where the user chose.
        if (!m_targetKept) {
            m_target = {*message.sender, senderAddress};
            emit targetChanged(visibleComputerName(m_target.name));
        }
    }
    history.appendMessage({message.text});
    emit messageArrived(message.sender.value_or(QString()), message.text);
}
