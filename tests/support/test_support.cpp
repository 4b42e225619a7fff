#include "support/test_support.h"

#include "history/history.h"
#include "messaging/core.h"

#include <QFileInfo>
#include <QTest>

namespace testing {

bool inOwnNetworkNamespace()
{
    const QString own = QFileInfo(QStringLiteral("/proc/self/ns/net")).symLinkTarget();
    const QString machine = QFileInfo(QStringLiteral("/proc/1/ns/net")).symLinkTarget();
    return qEnvironmentVariable("OMBREL_NETNS") == QStringLiteral("inside") && !own.isEmpty() &&
           own != machine;
}

void startCore(Core& core)
{
    QVERIFY(core.takeInstanceGuard());
    core.start();
}

QString historyAddedBy(const History& history, const std::function<void()>& action)
{
    const QString before = history.text();
    action();
    const QString after = history.text();
    return after.startsWith(before) ? after.mid(before.size())
                                    : QStringLiteral("history changed: ") + after;
}

} // namespace testing
