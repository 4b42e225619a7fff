/*
 * Each call sends one asynchronous property read, and the action runs from the event loop if the
 * answer is true. With no session bus, an error reply or a false value, the action is dropped and
 * the caller is not told.
 */
#include "session/screen_reader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace platform {

ScreenReader::ScreenReader(QObject* parent) : QObject(parent) {}

void ScreenReader::whenRunning(std::function<void()> action)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.a11y.Status") << QStringLiteral("ScreenReaderEnabled");
    // A screen reader starts the accessibility bus itself: where none runs, asking must not.
    get.setAutoStartService(false);
    // Watcher and connection both hang on this object, so destroying it before the answer comes
    // drops the action.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [watcher, action = std::move(action)] {
                // Deleted later, because the watcher is still emitting this signal.
                watcher->deleteLater();
                const QDBusPendingReply<QDBusVariant> reply = *watcher;
                if (!reply.isError() && reply.value().variant().toBool())
                    action();
            });
}

} // namespace platform
