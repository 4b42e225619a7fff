#include "cli/command_run.h"

#include "core/message_text.h"

namespace cli {

QString receiverWord(Receiver receiver)
{
    switch (receiver) {
    case Receiver::ThisProgram:
        return QStringLiteral("ombrel");
    case Receiver::IpMessenger:
        return QStringLiteral("ipmsg");
    case Receiver::Unknown:
        break;
    }
    return QStringLiteral("ping-only");
}

CommandRun::CommandRun(Request request, Core& core, CommandOutput output, QObject* parent)
    : QObject(parent), m_request(std::move(request)), m_core(core), m_output(std::move(output))
{
    // The lines as the history shows them; errors whenever they come, notices only those of
    // the send (the scan's progress notices are the window's). The names of computers in
    // them come from the LAN: no control character of theirs reaches the terminal.
    connect(&m_core.history, &History::errorAppended, this, [this](const QString& text) {
        if (m_finished)
            return;
        m_failed = true;
        m_output.print(visibleLine(QStringLiteral("×××") + text + QStringLiteral("×××")), true);
    });
    connect(&m_core.history, &History::noticeAppended, this, [this](const QString& text) {
        if (m_printNotices && !m_request.quiet && !m_finished)
            m_output.print(visibleLine(QStringLiteral("★★★") + text + QStringLiteral("★★★")),
                           false);
    });
    connect(&m_core, &Core::sendEnded, this, &CommandRun::onSendEnded);
    // A send with files ends once each was fetched, or its offer ended.
    connect(&m_core, &Core::sendSettled, this, [this] {
        if (m_sent && m_request.command == Command::Send && m_filesOffered.isEmpty())
            finish();
    });
    connect(&m_core, &Core::fileSendEnded, this, [this](const QString& path, bool fetched) {
        if (m_finished || !m_filesOffered.removeOne(path))
            return;
        m_failed = m_failed || !fetched;
        if (m_sent && m_filesOffered.isEmpty())
            finish();
    });
}

void CommandRun::start()
{
    // A core that could not start to send has said why.
    if (m_failed)
        return finish();
    switch (m_request.command) {
    case Command::Send:
        return send();
    case Command::Broadcast:
        return broadcast();
    case Command::List:
        return list();
    }
}

void CommandRun::send()
{
    m_printNotices = true;
    m_filesOffered = m_request.files;
    m_core.sendToTarget(m_request.target, m_request.text, m_request.signature, m_request.files);
}

void CommandRun::broadcast()
{
    // Checked before the scan, which would be for nothing.
    if (!m_core.acceptsMessage(MessageKind::Broadcast, m_request.text, m_request.signature))
        return finish();
    afterRefresh([this] {
        m_printNotices = true;
        m_core.broadcastMessage(m_request.text, m_request.signature, m_core.listedComputers());
    });
}

void CommandRun::list()
{
    afterRefresh([this] {
        for (const ListedComputer& computer : m_core.listedComputers()) {
            // Shown as the window lists it: a stranger's control characters must not reach
            // the terminal.
            const QString shown = visibleComputerName(computer.name);
            if (m_request.namesOnly)
                m_output.print(shown, false);
            else if (m_request.receivers)
                m_output.print(shown + u' ' + computer.address + u' ' +
                                   receiverWord(computer.receiver),
                               false);
            else
                m_output.print(shown + u' ' + computer.address, false);
        }
        finish();
    });
}

void CommandRun::afterRefresh(const std::function<void()>& next)
{
    // Computers that answer late are still listed after the refresh has ended.
    connect(&m_core, &Core::computerListSettled, this, next, Qt::SingleShotConnection);
    m_core.refreshComputerList();
    // A refresh ends from the event loop, never inside this call; one that could not start
    // (no address of this computer) has said why in an error line.
    if (!m_core.state.refreshInProgress) {
        disconnect(&m_core, &Core::computerListSettled, this, nullptr);
        finish();
    }
}

void CommandRun::onSendEnded(Core::SendOutcome outcome)
{
    if (m_finished)
        return;
    m_sent = outcome == Core::SendOutcome::Sent;
    if (!m_sent)
        return finish();
    // A direct message ends as soon as its fate is known (sendSettled).
    if (m_request.command == Command::Send)
        return;
    // A broadcast ends once the core has named every computer that refused it.
    connect(&m_core, &Core::broadcastRefusalsReported, this, &CommandRun::finish,
            Qt::SingleShotConnection);
}

void CommandRun::finish()
{
    if (std::exchange(m_finished, true))
        return;
    const bool listed = m_request.command == Command::List;
    m_output.ended(m_failed || !(listed || m_sent) ? 1 : 0);
}

} // namespace cli
