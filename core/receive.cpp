#include "core/core.h"

void Core::onDatagramArrived(const links::Message& message)
{
    // A text without a sender's name is still shown; only the reply address stays as it was.
    if (!message.sender.name.isEmpty()) {
        // Replies go by name; this address is for a name no resolver knows (a bare mDNS or
        // NetBIOS host name), and only while the target box shows it: any stranger can send
        // any name. A half-written message stays addressed where the user chose.
        if (!m_targetKept) {
            m_target = {message.sender.name, message.sender.address};
            emit targetChanged(visibleComputerName(m_target.name));
        }
    }
    // A protocol whose text names nobody gets the header the program's own messages carry.
    const QString shown =
        message.headerIncluded
            ? message.text
            : QStringLiteral("|") + message.sender.name + QStringLiteral("|于") +
                  timeText(message.receivedAt) +
                  (message.kind == MessageKind::Broadcast ? QStringLiteral("发布的广播信息：")
                                                          : QStringLiteral("给您发送的信息：")) +
                  QStringLiteral("\r\n") + message.text;
    history.appendMessage({shown}, message.sender.address);
    emit messageArrived(message.sender.name, shown);
}
