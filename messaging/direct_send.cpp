/*
 * Sends one text to one named computer and echoes it into the history. The steps run from input
 * checks through name resolution and message building to the datagram, and the first failure ends
 * the call with an error line. The input box is cleared only at the end, so a failed send keeps
 * the text.
 */
#include "messaging/direct_send.h"

#include "app/main_window.h"
#include "messaging/message_text.h"
#include "messaging/send_checks.h"
#include "platform/datagram_endpoint.h"
#include "platform/network_services.h"

#include <QLineEdit>
#include <QPlainTextEdit>

void sendToTarget(MainWindow& window, const QString& target, const QString& body)
{
    // The first failing check stops the second: with both target and body empty, only the missing
    // target is reported.
    if (!hasTarget(window, target) || !hasBody(window, body))
        return;
    // The name is resolved as the target box holds it now; the echo and errors name `target`.
    const QString address = platform::hostToAddress(window.targetBox->text());
    if (address.isEmpty()) {
        window.appendError(QStringLiteral("找不到目标计算机|") + target + QStringLiteral("|！"));
        return;
    }
    const QString message = buildMessageText(MessageKind::Direct, window.state.hostName, timeText(),
                                             body, window.signatureBox->text());
    if (!window.datagram->sendDatagram(address, window.state.listenPort, message)) {
        window.appendError(QStringLiteral("信息发送错误！"));
        return;
    }
    window.appendLine(separatorLine());
    window.appendLine(QStringLiteral("您于") + timeText() + QStringLiteral("发送给|") + target +
                      QStringLiteral("|的信息："));
    window.appendLine(body);
    window.appendNotice(QStringLiteral("信息已发送到目标计算机。"));
    window.inputBox->clear();
}
