#include "core/core.h"

namespace {

// What a refusing computer's user does about its firewall.
QString openPortText()
{
    return QStringLiteral("请对方在防火墙中允许UDP端口40027（例如 sudo ufw allow Ombrel）。");
}

} // namespace

void Core::awaitRefusals(QList<SentTo> sentTo, bool broadcast)
{
    // Only the latest send's computers are named: an answer to an earlier send would
    // stand under the wrong notice.
    m_awaitingRefusal = std::move(sentTo);
    m_awaitingBroadcast = broadcast;
    if (broadcast)
        m_broadcastRefusalWait.start(kRefusalWaitMs);
}

void Core::onSendReported(const links::SendReport& report)
{
    if (report.outcome != links::SendOutcome::Refused)
        return;
    for (SentTo& sent : m_awaitingRefusal) {
        if (sent.id != report.id || sent.refused)
            continue;
        sent.refused = true;
        if (m_awaitingBroadcast)
            continue;
        history.appendError(
            report.refusal == links::Refusal::NotListening
                ? QStringLiteral("计算机|") + sent.name +
                      QStringLiteral("|没有运行本程序，信息未被接收！请对方启动本程序后再发送") +
                      // The messenger service is the window's alone.
                      (m_commandLine ? QStringLiteral("。")
                                     : QStringLiteral("；对方是Windows计算机的话，"
                                                      "也可以使用信使服务发送。"))
                : QStringLiteral("计算机|") + sent.name +
                      QStringLiteral("|的防火墙拒绝了信息，信息未被接收！") + openPortText());
    }
}

void Core::reportBroadcastRefusals()
{
    m_broadcastRefusalWait.stop();
    if (!m_awaitingBroadcast)
        return;
    QString refused = QStringLiteral("|");
    for (const SentTo& sent : std::as_const(m_awaitingRefusal)) {
        if (sent.refused)
            refused += sent.name + u'|';
    }
    m_awaitingRefusal.clear();
    m_awaitingBroadcast = false;
    if (refused.size() > 1)
        history.appendError(
            QStringLiteral("下列计算机没有收到广播消息（未运行本程序或被防火墙拒绝）：") + refused +
            QStringLiteral("请对方启动本程序；已在运行的话，") + openPortText());
}
