#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace platform {

// Notifications through the desktop's notification service (org.freedesktop.Notifications
// on the session bus). A notification replaces the one posted before with the same summary
// (the sender), so the desktop shows each sender's latest rather than a pile, and one
// sender's message does not hide another's.
class DesktopNotifications : public QObject
{
    Q_OBJECT

  public:
    // `desktopEntry` names the program's .desktop file and its icon.
    DesktopNotifications(const QString& appName, const QString& desktopEntry,
                         QObject* parent = nullptr);

    // Posts a notification of `category` whose default action is labelled `actionLabel`,
    // with the sound of the theme's `soundName`. Where no service takes it (no session bus,
    // nobody owns the name), notShown follows.
    void post(const QString& summary, const QString& body, const QString& category,
              const QString& actionLabel, const QString& soundName);

  signals:
    // The user chose the default action of one of these notifications (clicked it, usually).
    void defaultActionInvoked();
    void notShown(const QString& summary, const QString& body);

  private slots:
    void onActionInvoked(uint id, const QString& action);

  private:
    void listenForActions();
    // `sentBody` is `body` as the service reads it; the fallback gets the plain `body`.
    void remember(const QString& summary, uint id);
    void notify(const QString& summary, const QString& body, const QString& sentBody,
                const QString& category, const QString& actionLabel, const QString& soundName);

    QString m_appName;
    QString m_desktopEntry;
    // The service's id of the latest notification of each summary.
    QHash<QString, uint> m_idOf;
    // Notify calls the service has not answered yet, and the ids whose default action it
    // reported meanwhile.
    int m_notifiesPending = 0;
    QList<uint> m_earlyActions;
};

} // namespace platform
