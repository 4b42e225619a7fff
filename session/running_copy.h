#pragma once

#include <QObject>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace platform {

// How the running copy answered a second start that asked it for its window.
enum class ShowAnswer {
    NoAnswer,    // nobody answered in time: an older copy, or one that hangs
    ShownInTray, // shown; a tray shows its icon too
    ShownNoTray, // shown; no tray shows an icon
};

// The running copy's door for a second start by the same user: a local socket beside the
// instance lock. Only this user gets through it: the folder is the user's own, the socket
// is made for its owner alone, and each side checks the other's user id. Both sides work
// from the event loop; neither waits in place.
class RunningCopy : public QObject
{
    Q_OBJECT

  public:
    // Shows the window; says whether a tray shows the program's icon.
    using ShowHandler = std::function<bool()>;

    explicit RunningCopy(QObject* parent = nullptr);
    ~RunningCopy() override;

    // Opens the door called `name` (the instance lock's name). Only the lock's holder may:
    // the socket a crashed copy left behind is replaced.
    bool open(const QString& name, ShowHandler handler);

    // From a second start: asks the copy behind `name` to show its window and calls `done`
    // with its answer (NoAnswer after kAnswerWaitMs), from the event loop of `context`.
    static void askToShow(const QString& name, QObject* context,
                          std::function<void(ShowAnswer)> done);
    // A copy that is busy (a scan's start) answers within a fraction of this.
    static constexpr int kAnswerWaitMs = 3000;

  private:
    void serve(QLocalSocket* caller);

    QLocalServer* m_server = nullptr;
    ShowHandler m_handler;
};

} // namespace platform
