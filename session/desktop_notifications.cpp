#include "session/desktop_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <algorithm>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// The service's own expiry, as the user configured it.
constexpr int kServerTimeout = -1;
// Senders are whatever names arrive: past this many, the oldest ids are forgotten (those
// notifications are no longer replaced, nor their action heard).
constexpr qsizetype kMostSummaries = 64;
} // namespace

DesktopNotifications::DesktopNotifications(const QString& appName, const QString& desktopEntry,
                                           QObject* parent)
    : QObject(parent), m_appName(appName), m_desktopEntry(desktopEntry)
{
    // Connecting to the session bus takes several milliseconds: at start-up the window comes
    // up first. The hook is in place before anything the bus sends is read, which waits for
    // the event loop too.
    QMetaObject::invokeMethod(this, &DesktopNotifications::listenForActions, Qt::QueuedConnection);
}

void DesktopNotifications::listenForActions()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                    SLOT(onActionInvoked(uint, QString)));
}

void DesktopNotifications::post(const QString& summary, const QString& body,
                                const QString& category, const QString& actionLabel,
                                const QString& soundName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        emit notShown(summary, body);
        return;
    }
    // A service that reads markup in the body would take a received "<" or "&" for
    // markup and could hide the text after it; one that does not shows any markup as
    // it is, so escaping there would show "&lt;". Asked each time, since the service
    // may have been replaced by another since the last message.
    auto* watcher = new QDBusPendingCallWatcher(
        bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                     QStringLiteral("GetCapabilities"))),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, summary, body, category, actionLabel, soundName] {
                watcher->deleteLater();
                const QDBusPendingReply<QStringList> reply = *watcher;
                if (reply.isError()) {
                    emit notShown(summary, body);
                    return;
                }
                const bool readsMarkup = reply.value().contains(QStringLiteral("body-markup"));
                notify(summary, body, readsMarkup ? body.toHtmlEscaped() : body, category,
                       actionLabel, soundName);
            });
}

void DesktopNotifications::notify(const QString& summary, const QString& body,
                                  const QString& sentBody, const QString& category,
                                  const QString& actionLabel, const QString& soundName)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("category"), category},
                            {QStringLiteral("desktop-entry"), m_desktopEntry},
                            {QStringLiteral("sound-name"), soundName}};
    call << m_appName << m_idOf.value(summary) << m_desktopEntry << summary << sentBody
         << QStringList{kDefaultAction, actionLabel} << hints << kServerTimeout;
    // Asynchronous: a slow service must not hold up the window.
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    ++m_notifiesPending;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, summary, body] {
        watcher->deleteLater();
        --m_notifiesPending;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            emit notShown(summary, body);
        else
            remember(summary, reply.value());
        const bool invokedEarly = !reply.isError() && m_earlyActions.contains(reply.value());
        if (m_notifiesPending == 0)
            m_earlyActions.clear();
        if (invokedEarly)
            emit defaultActionInvoked();
    });
}

void DesktopNotifications::remember(const QString& summary, uint id)
{
    // Ids grow: the smallest is the oldest.
    if (m_idOf.size() >= kMostSummaries && !m_idOf.contains(summary))
        m_idOf.erase(std::min_element(m_idOf.cbegin(), m_idOf.cend()));
    m_idOf.insert(summary, id);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action)
{
    // The service tells every client of every notification's actions.
    if (id == 0 || action != kDefaultAction)
        return;
    if (std::find(m_idOf.cbegin(), m_idOf.cend(), id) != m_idOf.cend()) {
        emit defaultActionInvoked();
    } else if (m_notifiesPending > 0) {
        // A click right after the notification showed can reach the program before the
        // service's answer that gives the notification its id: it waits for that answer.
        if (m_earlyActions.size() >= kMostSummaries)
            m_earlyActions.removeFirst();
        m_earlyActions.append(id);
    }
}

} // namespace platform
