// The test's notification service as a process of its own, for desktop tests of the real
// program: it owns org.freedesktop.Notifications on the session bus of
// DBUS_SESSION_BUS_ADDRESS, prints "ready" and then one JSON line per Notify call; a line
// "invoke ID ACTION" on its input emits ActionInvoked for notification ID.
#include "support/notification_server.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kService = QStringLiteral("org.freedesktop.Notifications");

// Flushes after each line because stdout is fully buffered when it is a pipe, and a test waiting
// for the line would otherwise not see it yet.
void printLine(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    testing::NotificationServer server;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object goes up before the name is claimed, so a client that sees the name on the bus
    // already finds something to call. If registering the object fails, the name is not requested
    // at all.
    if (!bus.registerObject(kPath, &server, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(kService)) {
        std::fprintf(stderr, "notification_server_tool: cannot serve on the session bus: %s\n",
                     qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    // Compact JSON holds no raw line breaks, as those inside strings are escaped, so a body of
    // several lines still gives one line of output.
    QObject::connect(&server, &testing::NotificationServer::notified,
                     [](const testing::NotifyCall& call) {
                         const QJsonObject line{
                             {QStringLiteral("app_name"), call.appName},
                             {QStringLiteral("replaces_id"), qint64(call.replacesId)},
                             {QStringLiteral("app_icon"), call.appIcon},
                             {QStringLiteral("summary"), call.summary},
                             {QStringLiteral("body"), call.body},
                             {QStringLiteral("actions"), QJsonValue::fromVariant(call.actions)},
                             {QStringLiteral("hints"), QJsonValue::fromVariant(call.hints)}};
                         printLine(QJsonDocument(line).toJson(QJsonDocument::Compact));
                     });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Input collected so far without its newline; it outlives each activation, so a command split
    // over two reads is still put together.
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero is end of input: the process ends when the other side closes the pipe, and a read
        // error ends it too.
        if (got <= 0) {
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, got);
        // Handles each complete line and leaves the rest for the next read: "invoke 3
        // default\ninv" sends one signal and keeps "inv".
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> words = pending.left(end).split(' ');
            // Splitting on single spaces means a doubled space makes a fourth, empty word, and the
            // line is ignored.
            if (words.size() == 3 && words[0] == "invoke") {
                QDBusMessage signal =
                    QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
                // The argument types matter on the bus: an unsigned 32-bit id, then the action key
                // as a string.
                signal << words[1].toUInt() << QString::fromUtf8(words[2]);
                bus.send(signal);
            }
        }
    });
    // Comes after the registration and both connections. Calls are delivered by the event loop
    // below, so this line precedes the JSON lines.
    printLine("ready");
    return app.exec();
}
