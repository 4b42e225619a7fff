#include "core/core.h"

#include <QHostAddress>

void Core::rememberSender(const QString& name, const QString& address)
{
    if (!m_senders.contains(name)) {
        // Made-up names in a flood must not grow this without end; the oldest go first.
        if (m_senderOrder.size() == kMostRememberedSenders)
            m_senders.remove(m_senderOrder.takeFirst());
        m_senderOrder.append(name);
    }
    m_senders.insert(name, address);
}

void Core::onDatagramArrived(const links::Message& message)
{
    // A reply goes where the message came from while the target box shows it. A header
    // that names no computer (empty, or an address, which anyone can write) shows the
    // address it came from. A half-written message stays addressed where the user chose.
    const QString& name = message.sender.name;
    const bool named =
        !name.isEmpty() && QHostAddress(name).protocol() != QAbstractSocket::IPv4Protocol;
    if (named)
        rememberSender(name, message.sender.address);
    if (!m_targetKept && !message.sender.address.isEmpty()) {
        m_target = {named ? name : message.sender.address, message.sender.address};
        m_targetArrived = true;
        emit targetChanged(visibleComputerName(m_target.name));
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
