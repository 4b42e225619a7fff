#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace testing {

// What a notification server of a test received in one Notify call.
struct NotifyCall
{
    QString appName;
    uint replacesId;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout;
};

// A notification service of a test's own, on a private bus: it records each call,
// announces it through `notified`, and hands out ids from 41 on.
class NotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    QList<NotifyCall> calls;
    QStringList capabilities{QStringLiteral("actions"), QStringLiteral("body")};

  signals:
    void notified(const testing::NotifyCall& call);

  public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
                const QString& summary, const QString& body, const QStringList& actions,
                const QVariantMap& hints, int timeout)
    {
        calls.append({appName, replacesId, appIcon, summary, body, actions, hints, timeout});
        emit notified(calls.constLast());
        return 40 + uint(calls.size());
    }
    QStringList GetCapabilities() { return capabilities; }
};

} // namespace testing
