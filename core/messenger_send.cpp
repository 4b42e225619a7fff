/*
 * Sends a single-line message to a computer through smbclient and reports the result in the
 * history. The text is checked before anything is announced, so a refused message leaves no
 * sending notice. After messengerSendStarted the work continues in two callbacks, first the
 * address lookup and then the smbclient run. Each way out of them emits messengerSendEnded and
 * then sendEnded, and a new way out has to do the same.
 */
#include "core/core.h"
#include "core/message_text.h"
#include "lan/messenger_process.h"

namespace {

// Why the service cannot carry `message`, or "" when it can.
QString refusalOf(const QString& message)
{
    // A lone CR counts as a line break too, and this advice takes precedence over the character
    // and length checks.
    if (message.contains(u'\n') || message.contains(u'\r'))
        return QStringLiteral("信使服务只能发送单行信息！请去掉换行，或改用“发送信息”。");
    switch (platform::messengerMessageFit(message)) {
    case platform::MessengerFit::UnsupportedCharacter:
        return QStringLiteral("信息中有信使服务无法发送的字符！请去掉这些字符，或改用“发送信息”。");
    case platform::MessengerFit::TooLong:
        return QStringLiteral("信息太长，信使服务无法完整发送！请分成几条发送，或改用“发送信息”。");
    case platform::MessengerFit::Fits:
        break;
    }
    // The caller tests for emptiness, so an empty string is what lets the message through.
    return {};
}

// smbclient reports some refusals (a receiver without a message command, one that does
// not speak SMB1) only in its output, with exit code 0.
bool delivered(const platform::MessengerRun& run)
{
    // All conditions must hold: a run with exit code 0 whose output contains
    // "NT_STATUS_ACCESS_DENIED" still counts as failed.
    return run.started && run.exitedNormally && run.exitCode == 0 &&
           !run.output.contains(QStringLiteral("NT_STATUS_")) &&
           !run.output.contains(QStringLiteral("错"));
}

// The line after a failed send: why it failed, in the user's terms.
QString reasonOf(const platform::MessengerRun& run)
{
    switch (platform::messengerFailureOf(run)) {
    case platform::MessengerFailure::NotInstalled:
        return QStringLiteral(
            "找不到smbclient程序，请先安装smbclient（sudo apt install smbclient）。");
    case platform::MessengerFailure::TimedOut:
        return QStringLiteral(
            "目标计算机没有应答，发送超时。请确认对方已开机并连在本网络上，稍后再试。");
    case platform::MessengerFailure::ConnectionRefused:
        return QStringLiteral(
            "目标计算机拒绝了连接：它没有打开文件共享服务。请对方打开文件共享，或改用“发送信息”。");
    case platform::MessengerFailure::Unreachable:
        return QStringLiteral("无法连接目标计算机：它可能没有开机，或不在本网络中。请确认后再试。");
    case platform::MessengerFailure::NameNotFound:
        return QStringLiteral("找不到这个名字的计算机。请检查计算机名是否写对。");
    case platform::MessengerFailure::NoMessengerService:
        return QStringLiteral(
            "目标计算机没有开启信使服务，不接收信使信息。请改用“发送信息”（对方须运行本程序）。");
    case platform::MessengerFailure::NoSmb1:
        return QStringLiteral(
            "目标计算机不支持信使服务所用的SMB1协议。请改用“发送信息”（对方须运行本程序）。");
    case platform::MessengerFailure::Other:
        break;
    }
    // Trimmed before the first line is taken, because output that starts with a blank line would
    // otherwise look empty: "\nabc\ndef" gives "abc".
    const QString firstLine = run.output.trimmed().section(u'\n', 0, 0);
    if (firstLine.isEmpty())
        return QStringLiteral("smbclient异常结束，没有说明原因。请稍后再试。");
    return QStringLiteral("smbclient报告：") + firstLine;
}

} // namespace

void Core::sendViaMessenger(const QString& shownTarget, const QString& body,
                            const QString& signature)
{
    const QString target = addressedName(shownTarget);
    if (!hasTarget(target) || !hasBody(body)) {
        emit sendEnded(SendOutcome::Refused);
        return;
    }
    // The signature is joined on before the check, so its length, characters and line breaks count
    // as well. Body "开会" with signature "Li" is sent as "开会——Li", while the history shows only the
    // body.
    const QString message = body + QStringLiteral("——") + signature;
    if (const QString refusal = refusalOf(message); !refusal.isEmpty()) {
        history.appendError(refusal);
        emit sendEnded(SendOutcome::Refused);
        return;
    }

    emit messengerSendStarted();
    history.appendMessage({QStringLiteral("您于") + timeText() +
                               QStringLiteral("通过信使服务发送给|") + target +
                               QStringLiteral("|的信息："),
                           body});
    history.appendNotice(QStringLiteral("正在通过信使服务发送信息，请稍候……"));

    // Target and message are captured by value, so the callback does not depend on this function's
    // reference parameters still being alive when it runs.
    addressOf(target, [this, target, message](const QStringList& addresses) {
        // A name several computers carry is refused as for a direct send; one nobody here
        // knows, smbclient asks for itself (WINS, lmhosts).
        if (addresses.size() > 1) {
            history.appendError(QStringLiteral("使用信使服务发送信息到计算机|") + target +
                                QStringLiteral("|失败！"));
            // The result is not needed, as more than one address is already certain here.
            isOneComputer(target, addresses);
            emit messengerSendEnded();
            emit sendEnded(SendOutcome::NotFound);
            return;
        }
        // With no address found, an empty string is passed and the name alone identifies the
        // computer.
        platform::runMessengerSend(
            target, addresses.size() == 1 ? addresses.constFirst() : QString(), message, this,
            [this, target](const platform::MessengerRun& run) {
                const bool sent = delivered(run);
                if (sent) {
                    history.appendNotice(QStringLiteral("信息已成功发送到计算机|") + target +
                                         QStringLiteral("|"));
                    // Emitted on success only; a failed send does not ask for the input to be
                    // cleared.
                    emit inputCleared();
                } else {
                    history.appendError(QStringLiteral("使用信使服务发送信息到计算机|") + target +
                                        QStringLiteral("|失败！"));
                    // A second line below the general failure, giving the cause read from the same
                    // run.
                    history.appendError(reasonOf(run));
                }
                emit messengerSendEnded();
                emit sendEnded(sent ? SendOutcome::Sent : SendOutcome::Failed);
            });
    });
}
