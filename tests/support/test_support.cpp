/*
 * Helpers that tests call to check their surroundings, start a core, capture what an action adds
 * to its history, and take a UDP socket away from its owner. The history helpers compare text
 * snapshots taken before and after, while the environment and socket helpers read /proc, so they
 * depend on Linux.
 */
#include "support/test_support.h"

#include "core/core.h"
#include "history/history.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <optional>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testing {

qint64 availableMemoryMiB()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = meminfo.readLine(); !line.isEmpty(); line = meminfo.readLine()) {
        // The prefix is 13 characters long, so "MemAvailable:  8192000 kB" leaves "8192000 kB",
        // and 8192000 / 1024 gives 8000 MiB.
        if (line.startsWith("MemAvailable:"))
            return line.mid(13).trimmed().split(' ').first().toLongLong() / 1024;
    }
    return 0;
}

bool inOwnNetworkNamespace()
{
    const QString own = QFileInfo(QStringLiteral("/proc/self/ns/net")).symLinkTarget();
    const QString machine = QFileInfo(QStringLiteral("/proc/1/ns/net")).symLinkTarget();
    return qEnvironmentVariable("OMBREL_NETNS") == QStringLiteral("inside") && !own.isEmpty() &&
           own != machine;
}

void startCore(Core& core)
{
    // On failure QVERIFY returns from here, so start() never runs without the guard.
    QVERIFY(core.takeInstanceGuard());
    core.start();
}

QString historyAddedBy(History& history, const std::function<void()>& action)
{
    const QString before = history.text();
    action();
    const QString after = history.text();
    // Only a pure append yields a bare suffix; otherwise the whole new text comes back behind a
    // marker, so a comparison fails readably.
    return after.startsWith(before) ? after.mid(before.size())
                                    : QStringLiteral("history changed: ") + after;
}

QString historyAddedBySend(Core& core, const std::function<void()>& send)
{
    // Taken as the send ends: what arrives afterwards (this computer's own copy) is not its.
    std::optional<QString> atEnd;
    // Destroyed on every return, including the timeout, which disconnects the lambda before the
    // locals it captures by reference go away.
    const QObject context;
    QObject::connect(&core, &Core::sendEnded, &context, [&] {
        if (!atEnd)
            atEnd = core.history.text();
    });
    const QString before = core.history.text();
    send();
    // Returns at once if the signal already fired inside send().
    if (!QTest::qWaitFor([&] { return atEnd.has_value(); }, kLongestSendMs))
        return QStringLiteral("the send did not end");
    return atEnd->startsWith(before) ? atEnd->mid(before.size())
                                     : QStringLiteral("history changed: ") + *atEnd;
}

int udpSocketOfPort(quint16 port)
{
    const QStringList descriptors =
        QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : descriptors) {
        const int fd = name.toInt();
        sockaddr_in local{};
        socklen_t size = sizeof local;
        int type = 0;
        socklen_t typeSize = sizeof type;
        // Descriptors that aren't sockets fail getsockname() and are skipped; the type check
        // passes over a TCP socket on the same port.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
            getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_DGRAM)
            continue;
        return fd;
    }
    return -1;
}

bool replaceUdpSocketOfPort(quint16 port)
{
    const int fd = udpSocketOfPort(port);
    if (fd < 0)
        return false;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // dup2 closes the socket and reuses its number in one step, so the owner's descriptor stays
    // open but socket calls on it fail.
    const bool replaced = dup2(null, fd) == fd;
    close(null);
    return replaced;
}

} // namespace testing
