#include "session/running_copy.h"

#include "session/instance_lock.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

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
// Longer than any line of the exchange: a caller that sends more is not one of ours.
constexpr qint64 kLongestLine = 16;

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

} // namespace

RunningCopy::RunningCopy(QObject* parent) : QObject(parent) {}

RunningCopy::~RunningCopy() = default;

bool RunningCopy::open(const QString& name, ShowHandler handler)
{
    const QString path = doorPath(name);
    if (path.isEmpty())
        return false;
    m_handler = std::move(handler);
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
    connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
        if (!caller->canReadLine()) {
            if (caller->bytesAvailable() > kLongestLine)
                caller->abort();
            return;
        }
        if (caller->readLine(kLongestLine) == kShowRequest)
            caller->write(m_handler() ? kShownInTray : kShownNoTray);
        caller->disconnectFromServer();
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

} // namespace platform
