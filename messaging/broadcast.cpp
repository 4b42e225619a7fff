#include "messaging/broadcast.h"

#include "app/main_window.h"
#include "messaging/message_text.h"
#include "messaging/send_checks.h"
#include "platform/datagram_endpoint.h"
#include "platform/network_services.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

void broadcastMessage(MainWindow& window)
{
    const QString body = window.inputText();
    if (!hasBody(window, body))
        return;
    const QString message = buildMessageText(MessageKind::Broadcast, window.state.hostName,
                                             timeText(), body, window.signatureBox->text());
    // No events are processed in the loop: the list cannot change under it.
    QString reached = QStringLiteral("|");
    const int count = window.computerList->count();
    for (int row = 0; row < count; ++row) {
        const QString computer = window.computerList->item(row)->text();
        const QString address = platform::hostToAddress(computer);
        if (!address.isEmpty() &&
            window.datagram->sendDatagram(address, window.state.listenPort, message))
            reached += computer + u'|';
    }
    window.appendNotice(QStringLiteral("广播消息被发送到下列计算机：") + reached);
    window.inputBox->clear();
}
