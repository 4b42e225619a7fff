#include "core/core.h"
#include "core/message_text.h"

namespace {
constexpr qsizetype kMostSenderAddresses = 1024;
}

void Core::onDatagramArrived(const QByteArray& datagram, const QString& senderAddress)
{
    const ReceivedMessage message = parseReceivedDatagram(datagram);
    // A text without a sender field is still shown; only the reply address stays as it was.
    if (message.sender) {
        // Replies go by name; this address is for names no resolver knows (a bare mDNS
        // or NetBIOS host name).
        if (!message.sender->isEmpty()) {
            // Any stranger can send any name: the table stays small whatever arrives.
            if (m_sentFrom.size() >= kMostSenderAddresses && !m_sentFrom.contains(*message.sender))
                m_sentFrom.clear();
            m_sentFrom.insert(*message.sender, senderAddress);
        }
        m_targetName = *message.sender;
        emit targetChanged(visibleComputerName(m_targetName));
    }
    history.appendLine(separatorLine());
    history.appendLine(message.text);
    emit messageArrived(message.sender.value_or(QString()), message.text);
}
