#include "session/running_copy.h"

#include "session/instance_lock.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cstring>
#include <memory>
#include <utility>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// One line each way: the request, and where the window was shown.
constexpr char kShowRequest[] = "show\n";
constexpr char kShownInTray[] = "tray\n";
constexpr char kShownNoTray[] = "window\n";
// Longer than any line of the show exchange: a caller that sends more is not one of ours.
constexpr qint64 kLongestLine = 16;
// A command: this word, a JSON object on the rest of the line. The copy answers with JSON
// lines: {"accepted":true} once it runs it, then {"print":TEXT,"error":BOOL} for each line of
// output and {"exit":STATUS} at the end.
constexpr char kRunRequest[] = "run ";

QString doorPath(const QString& name)
{
    return instanceFilePath(name, QStringLiteral(".socket"));
}

// Whether the other end of a connected local socket runs as this user.
bool sameUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t length = sizeof credentials;
    return getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                      &length) == 0 &&
           credentials.uid == geteuid();
}

// The JSON object on `line` (up to its line feed); none where it is anything else.
std::optional<QJsonObject> objectOn(const QByteArray& line)
{
    if (!line.endsWith('\n'))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.chopped(1), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray lineOf(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

CommandReply::CommandReply(QLocalSocket* caller) : m_caller(caller)
{
    connect(caller, &QLocalSocket::disconnected, this, &CommandReply::gone);
    write({{QStringLiteral("accepted"), true}});
}

void CommandReply::write(const QJsonObject& object)
{
    if (m_caller && m_caller->state() == QLocalSocket::ConnectedState)
        m_caller->write(lineOf(object));
}

void CommandReply::print(const QString& line, bool error)
{
    write({{QStringLiteral("print"), line}, {QStringLiteral("error"), error}});
}

void CommandReply::end(int status)
{
    write({{QStringLiteral("exit"), status}});
    if (m_caller)
        m_caller->disconnectFromServer();
}

RunningCopy::RunningCopy(QObject* parent) : QObject(parent) {}

RunningCopy::~RunningCopy() = default;

bool RunningCopy::open(const QString& name, ShowHandler handler, CommandHandler commands)
{
    const QString path = doorPath(name);
    if (path.isEmpty())
        return false;
    m_handler = std::move(handler);
    m_commands = std::move(commands);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // What a copy that crashed left there; the lock says no copy runs behind it.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* caller = m_server->nextPendingConnection())
            serve(caller);
    });
    return true;
}

void RunningCopy::serve(QLocalSocket* caller)
{
    connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
    if (!sameUser(*caller)) {
        caller->abort();
        caller->deleteLater();
        return;
    }
    // The request is one line; a caller that sends a longer one is cut off.
    caller->setReadBufferSize(kLongestRequest + 1);
    connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
        if (!caller->canReadLine()) {
            if (caller->bytesAvailable() > kLongestRequest)
                caller->abort();
            return;
        }
        // One request a connection: what comes after it is not read.
        disconnect(caller, &QLocalSocket::readyRead, this, nullptr);
        const QByteArray line = caller->readLine(kLongestRequest + 1);
        if (line == kShowRequest) {
            caller->write(m_handler() ? kShownInTray : kShownNoTray);
            caller->disconnectFromServer();
            return;
        }
        const std::optional<QJsonObject> request =
            line.startsWith(kRunRequest) ? objectOn(line.mid(qsizetype(std::strlen(kRunRequest))))
                                         : std::nullopt;
        if (!request || !m_commands) {
            caller->abort();
            return;
        }
        m_commands(*request, new CommandReply(caller));
    });
}

void RunningCopy::askToShow(const QString& name, QObject* context,
                            std::function<void(ShowAnswer)> done)
{
    auto* door = new QLocalSocket(context);
    auto* patience = new QTimer(door);
    // Told once, whichever comes first: the answer, the door's end, or the time limit; and
    // from the event loop, after the socket's own signal has returned.
    auto answer = [door, context, answered = std::make_shared<bool>(false),
                   done = std::move(done)](ShowAnswer shown) {
        if (std::exchange(*answered, true))
            return;
        door->deleteLater();
        QMetaObject::invokeMethod(
            context, [done, shown] { done(shown); }, Qt::QueuedConnection);
    };
    auto readAnswer = [door, answer] {
        if (!door->canReadLine())
            return false;
        const QByteArray line = door->readLine(kLongestLine);
        answer(line == kShownInTray   ? ShowAnswer::ShownInTray
               : line == kShownNoTray ? ShowAnswer::ShownNoTray
                                      : ShowAnswer::NoAnswer);
        return true;
    };
    connect(door, &QLocalSocket::connected, door, [door, answer] {
        if (!sameUser(*door))
            return answer(ShowAnswer::NoAnswer);
        door->write(kShowRequest);
    });
    connect(door, &QLocalSocket::readyRead, door, readAnswer);
    // The copy closes its end right after its answer, which may be read only now.
    connect(door, &QLocalSocket::errorOccurred, door, [readAnswer, answer] {
        if (!readAnswer())
            answer(ShowAnswer::NoAnswer);
    });
    patience->setSingleShot(true);
    connect(patience, &QTimer::timeout, door, [answer] { answer(ShowAnswer::NoAnswer); });
    patience->start(kAnswerWaitMs);
    const QString path = doorPath(name);
    if (path.isEmpty())
        QTimer::singleShot(0, door, [answer] { answer(ShowAnswer::NoAnswer); });
    else
        door->connectToServer(path);
}

void RunningCopy::askToRun(const QString& name, const QJsonObject& request, QObject* context,
                           std::function<void(const QString& line, bool error)> print,
                           std::function<void(std::optional<int> status)> ended)
{
    auto* door = new QLocalSocket(context);
    auto* patience = new QTimer(door);
    struct Exchange
    {
        bool accepted = false;
        bool ended = false;
    };
    const auto exchange = std::make_shared<Exchange>();
    // Told once, from the event loop: the exit status, or why there is none.
    auto end = [door, context, exchange, ended = std::move(ended)](std::optional<int> status) {
        if (std::exchange(exchange->ended, true))
            return;
        door->abort();
        door->deleteLater();
        QMetaObject::invokeMethod(
            context, [ended, status] { ended(status); }, Qt::QueuedConnection);
    };
    auto broken = [exchange, end] {
        end(exchange->accepted ? std::optional<int>(-1) : std::nullopt);
    };
    auto readLines = [door, patience, exchange, print, end, broken] {
        while (!exchange->ended && door->canReadLine()) {
            const std::optional<QJsonObject> line = objectOn(door->readLine(kLongestReplyLine + 1));
            if (!line)
                return broken();
            if (line->value(QStringLiteral("accepted")).toBool()) {
                exchange->accepted = true;
                // The command takes as long as it takes: a send waits for its receipt.
                patience->stop();
            } else if (!exchange->accepted) {
                return broken();
            } else if (const QJsonValue text = line->value(QStringLiteral("print"));
                       text.isString()) {
                print(text.toString(), line->value(QStringLiteral("error")).toBool());
            } else if (const QJsonValue status = line->value(QStringLiteral("exit"));
                       status.isDouble()) {
                return end(status.toInt());
            } else {
                return broken();
            }
        }
        if (!exchange->ended && !door->canReadLine() && door->bytesAvailable() > kLongestReplyLine)
            broken();
    };
    door->setReadBufferSize(kLongestReplyLine + 1);
    connect(door, &QLocalSocket::connected, door, [door, request, broken] {
        if (!sameUser(*door))
            return broken();
        door->write(kRunRequest + QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    });
    connect(door, &QLocalSocket::readyRead, door, readLines);
    // The copy closes its end right after the exit status, which may be read only now.
    connect(door, &QLocalSocket::errorOccurred, door, [readLines, broken] {
        readLines();
        broken();
    });
    patience->setSingleShot(true);
    connect(patience, &QTimer::timeout, door, broken);
    patience->start(kAnswerWaitMs);
    const QString path = doorPath(name);
    if (path.isEmpty())
        QTimer::singleShot(0, door, broken);
    else
        door->connectToServer(path);
}

} // namespace platform
