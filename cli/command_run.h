#pragma once

#include "cli/request.h"
#include "core/core.h"

#include <QObject>

#include <functional>

namespace cli {

// Where a command's output goes: the terminal of `ombrel` itself, or the running window's
// door back to the terminal of the `ombrel` that handed the command over.
struct CommandOutput
{
    // A line for standard output, or (error) for standard error.
    std::function<void(const QString& line, bool error)> print;
    // The command ended with this exit status; nothing more is printed.
    std::function<void(int status)> ended;
};

// One command run on a core: the command line's own, started to send only, or the running
// window's, which took the command through its door (it holds the ports, so it hears the
// receipts of IP Messenger users). It drives the core's handlers and follows the history and
// the core's signals, prints the notice and error lines, and ends with the exit status.
class CommandRun : public QObject
{
    Q_OBJECT

  public:
    CommandRun(Request request, Core& core, CommandOutput output, QObject* parent = nullptr);

    void start();

  private:
    void send();
    void broadcast();
    void list();
    // Runs `next` once the scan behind the computer list has found all it will find.
    void afterRefresh(const std::function<void()>& next);
    void onSendEnded(Core::SendOutcome outcome);
    void finish();

    Request m_request;
    Core& m_core;
    CommandOutput m_output;
    bool m_printNotices = false;
    bool m_failed = false;
    bool m_sent = false;
    bool m_finished = false;
    // The files of the send not yet fetched, or whose offer has not yet ended.
    QStringList m_filesOffered;
};

// The words `ombrel list --receivers` prints for what receives messages at a row.
QString receiverWord(Receiver receiver);

} // namespace cli
