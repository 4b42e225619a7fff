/*
 * Sends the typed line through an external smbclient run and judges the result from its exit state
 * and output. The message is checked before anything is echoed, so a refused one adds just an
 * error line to the history. Once the echo is written the run blocks this call, and its outcome is
 * added as a further line.
 */
#include "messaging/messenger_send.h"

#include "app/main_window.h"
#include "messaging/message_text.h"
#include "messaging/send_checks.h"
#include "platform/messenger_process.h"
#include "platform/network_services.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Why the service cannot carry `message`, or "" when it can.
QString refusalOf(const QString& message)
{
    // The text checked here already includes the signature, so a line break in either part refuses
    // the message.
    if (message.contains(u'\n') || message.contains(u'\r'))
        return QStringLiteral("信使服务只能发送单行信息！");
    switch (platform::messengerMessageFit(message)) {
    case platform::MessengerFit::UnsupportedCharacter:
        return QStringLiteral("信息中有信使服务无法发送的字符！");
    case platform::MessengerFit::TooLong:
        return QStringLiteral("信息太长，信使服务无法完整发送！");
    case platform::MessengerFit::Fits:
        break;
    }
    return {};
}

// smbclient reports some refusals (a receiver without a message command, one that does
// not speak SMB1) only in its output, with exit code 0.
bool delivered(const platform::MessengerRun& run)
{
    // Exit code 0 is necessary but not sufficient: the output must also be free of both error
    // markers.
    return run.started && run.exitedNormally && run.exitCode == 0 &&
           !run.output.contains(QStringLiteral("NT_STATUS_")) &&
           !run.output.contains(QStringLiteral("错"));
}

} // namespace

void sendViaMessenger(MainWindow& window)
{
    const QString target = window.targetBox->text();
    const QString body = window.inputText();
    if (!hasTarget(window, target) || !hasBody(window, body))
        return;
    // Joined before the checks, because the signature counts towards the length and character
    // limits too.
    const QString message = body + QStringLiteral("——") + window.signatureBox->text();
    if (const QString refusal = refusalOf(message); !refusal.isEmpty()) {
        window.appendError(refusal);
        return;
    }

    // Every path below must reach the setEnabled(true) at the end, so an early return added here
    // would leave the button dead.
    window.messengerButton->setEnabled(false);
    window.appendLine(separatorLine());
    window.appendLine(QStringLiteral("您于") + timeText() + QStringLiteral("通过信使服务发送给|") +
                      target + QStringLiteral("|的信息："));
    window.appendLine(body);
    window.appendNotice(QStringLiteral("正在通过信使服务发送信息，请稍候……"));

    // Qt stacks override cursors, so this call needs exactly one matching restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // An unresolved name does not end the send here: the address is then passed on as "".
    const platform::MessengerRun run =
        platform::runMessengerSend(target, platform::hostToAddress(target), message);
    QApplication::restoreOverrideCursor();

    if (delivered(run)) {
        window.appendNotice(QStringLiteral("信息已成功发送到计算机|") + target +
                            QStringLiteral("|"));
        window.inputBox->clear();
    } else {
        window.appendError(QStringLiteral("使用信使服务发送信息到计算机|") + target +
                           QStringLiteral("|失败！"));
    }
    window.messengerButton->setEnabled(true);
}
