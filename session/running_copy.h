#pragma once

#include <QJsonObject>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QLocalServer;

namespace platform {

// How the running copy answered a second start that asked it for its window.
enum class ShowAnswer {
    NoAnswer,    // nobody answered in time: an older copy, or one that hangs
    ShownInTray, // shown; a tray shows its icon too
    ShownNoTray, // shown; no tray shows an icon
};

// Where a command run through the door (RunningCopy::askToRun) writes: its output lines, as
// they come, and its exit status at the end. A caller that went away takes nothing more.
class CommandReply : public QObject
{
    Q_OBJECT

  public:
    explicit CommandReply(QLocalSocket* caller);
    // A line for the caller's standard output, or its standard error.
    void print(const QString& line, bool error);
    // The last word: the caller exits with `status`.
    void end(int status);
    bool callerGone() const { return !m_caller; }

  signals:
    // The caller closed its end before the command ended (the user pressed Ctrl+C).
    void gone();

  private:
    void write(const QJsonObject& object);
    QPointer<QLocalSocket> m_caller;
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
    // Runs a command of the command line (a JSON object, read strictly, of at most
    // kLongestRequest bytes) and tells its outcome through `reply`, which it owns.
    using CommandHandler = std::function<void(const QJsonObject& request, CommandReply* reply)>;

    explicit RunningCopy(QObject* parent = nullptr);
    ~RunningCopy() override;

    // Opens the door called `name` (the instance lock's name). Only the lock's holder may:
    // the socket a crashed copy left behind is replaced.
    bool open(const QString& name, ShowHandler handler, CommandHandler commands = {});

    // From a second start: asks the copy behind `name` to show its window and calls `done`
    // with its answer (NoAnswer after kAnswerWaitMs), from the event loop of `context`.
    static void askToShow(const QString& name, QObject* context,
                          std::function<void(ShowAnswer)> done);
    // A copy that is busy (a scan's start) answers within a fraction of this.
    static constexpr int kAnswerWaitMs = 3000;

    // From the command line: hands `request` to the copy behind `name`, whose output lines
    // come to `print` as they come, and its exit status to `ended`, from the event loop of
    // `context`. `ended` gets none, and nothing was run, where no copy takes commands there
    // (none runs, or it is older, or not this user's); -1 where the copy went away before
    // the command ended.
    static void askToRun(const QString& name, const QJsonObject& request, QObject* context,
                         std::function<void(const QString& line, bool error)> print,
                         std::function<void(std::optional<int> status)> ended);
    // A request holds a message (at most a few kilobytes), a signature and file paths.
    static constexpr qint64 kLongestRequest = 256 * 1024;
    // One line of the command's output: a history line, well under this.
    static constexpr qint64 kLongestReplyLine = 1024 * 1024;

  private:
    void serve(QLocalSocket* caller);

    QLocalServer* m_server = nullptr;
    ShowHandler m_handler;
    CommandHandler m_commands;
};

} // namespace platform
