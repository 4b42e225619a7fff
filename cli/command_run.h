#pragma once

#include "cli/request.h"
#include "core/core.h"

#include <QObject>

#include <functional>

namespace cli {

// One command run on a core that only sends: it drives the core's handlers and follows the
// history and the core's signals, prints the notice and error lines, and ends the event
// loop with the exit status.
class CommandRun : public QObject
{
    Q_OBJECT

  public:
    explicit CommandRun(Request request, QObject* parent = nullptr);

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
    Core m_core;
    bool m_printNotices = false;
    bool m_failed = false;
    bool m_sent = false;
};

} // namespace cli
