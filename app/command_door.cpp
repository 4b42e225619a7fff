// The window's part of the command line: `ombrel send`, `broadcast` and `list` run where a
// window of this user runs hand their request through the running copy's door
// (session/running_copy), and run here on the window's core, one after another: the window
// holds the ports, so it hears IP Messenger users' receipts and knows who announced himself.
#include "app/main_window.h"
#include "cli/command_run.h"

void MainWindow::takeCommand(const QJsonObject& request, platform::CommandReply* reply)
{
    const std::optional<cli::Request> read = cli::requestFromJson(request);
    if (!read) {
        reply->end(2);
        reply->deleteLater();
        return;
    }
    m_waitingCommands.push_back({*read, reply});
    if (!m_command)
        runNextCommand();
}

void MainWindow::runNextCommand()
{
    while (!m_waitingCommands.empty()) {
        auto [request, reply] = m_waitingCommands.front();
        m_waitingCommands.pop_front();
        // The user pressed Ctrl+C while it waited.
        if (reply->callerGone()) {
            reply->deleteLater();
            continue;
        }
        m_core.setRunningCommand(true);
        m_command = new cli::CommandRun(
            request, m_core,
            {[reply](const QString& line, bool error) { reply->print(line, error); },
             [this, reply](int status) {
                 reply->end(status);
                 reply->deleteLater();
                 m_core.setRunningCommand(false);
                 m_command->deleteLater();
                 m_command = nullptr;
                 QMetaObject::invokeMethod(this, &MainWindow::runNextCommand, Qt::QueuedConnection);
             }},
            this);
        m_command->start();
        return;
    }
}
