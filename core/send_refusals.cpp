#include "core/core.h"

#include <QScopeGuard>

namespace {

// What a refusing computer's user does about its firewall.
QString openPortText()
{
    return QStringLiteral("请对方在防火墙中允许UDP端口40027（例如 sudo ufw allow Ombrel）。");
}

} // namespace

QString Core::noComputerText(const SentTo& sent) const
{
    // An address typed in is said once; a name with the address it was found at.
    if (sent.name == sent.address)
        return QStringLiteral("地址%1上没有计算机，信息未被接收！"
                              "请检查地址是否写对、对方是否已开机并连在本网络上，然后重新发送。")
            .arg(sent.address);
    return QStringLiteral("计算机|%1|不在网络上：它的地址%2上没有计算机应答，信息未被接收！"
                          "请确认对方已开机并连在本网络上，然后重新发送。")
        .arg(sent.name, sent.address);
}

void Core::awaitRefusals(QList<SentTo> sentTo, bool broadcast)
{
    // Only the latest send's computers are named: an answer to an earlier send would
    // stand under the wrong notice.
    m_awaitingRefusal = std::move(sentTo);
    m_awaitingBroadcast = broadcast;
    m_settling = broadcast ? 0 : m_awaitingRefusal.constFirst().id;
    if (broadcast)
        m_broadcastRefusalWait.start(kRefusalWaitMs);
}

void Core::onSendReported(const links::SendReport& report)
{
    // Reported after its first report: settled one way or another.
    const auto settled = qScopeGuard([this, &report] {
        if (report.id == m_settling && report.outcome != links::SendOutcome::Sent) {
            m_settling = 0;
            emit sendSettled();
        }
    });
    if (report.outcome != links::SendOutcome::Refused)
        return;
    for (SentTo& sent : m_awaitingRefusal) {
        if (sent.id != report.id || sent.refused)
            continue;
        sent.refused = true;
        if (m_awaitingBroadcast)
            continue;
        if (report.refusal == links::Refusal::NobodyThere) {
            history.appendError(noComputerText(sent));
            continue;
        }
        // Without a window, with IP Messenger's port held here, nobody could ask whether an
        // IP Messenger user is there: the likely reason why this computer refused.
        if (report.refusal == links::Refusal::NotListening && m_askPortHeld)
            history.appendError(
                QStringLiteral("无法打开通信端口2425，不能询问|") + sent.name +
                QStringLiteral("|是否使用IP Messenger（飞秋、iptux等），信息只按本程序的方式"
                               "发送了！") +
                holderText(*m_askPortHeld) + QStringLiteral("，然后重新发送。"));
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
    emit broadcastRefusalsReported();
}
