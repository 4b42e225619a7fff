#pragma once

#include <QObject>
#include <QString>

namespace platform {

// Notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). Each notification replaces the one posted before, so the desktop
// shows the latest rather than a pile.
class DesktopNotifications : public QObject
{
    Q_OBJECT

  public:
    // `desktopEntry` names the program's .desktop file and its icon.
    DesktopNotifications(const QString& appName, const QString& desktopEntry,
                         QObject* parent = nullptr);

    // Posts a notification of `category` whose default action is labelled `actionLabel`.
    // Where no service takes it (no session bus, nobody owns the name), notShown follows.
    void post(const QString& summary, const QString& body, const QString& category,
              const QString& actionLabel);

  signals:
    // The user chose the latest notification's default action (clicked it, usually).
    void defaultActionInvoked();
    void notShown(const QString& summary, const QString& body);

  private slots:
    void onActionInvoked(uint id, const QString& action);

  private:
    // `sentBody` is `body` as the service reads it; the fallback gets the plain `body`.
    void notify(const QString& summary, const QString& body, const QString& sentBody,
                const QString& category, const QString& actionLabel);

    QString m_appName;
    QString m_desktopEntry;
    // The service's id of the latest notification; 0 before the first.
    uint m_latestId = 0;
};

} // namespace platform
