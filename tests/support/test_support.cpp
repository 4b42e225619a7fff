#include "support/test_support.h"

#include "history/history.h"

#include <QFileInfo>

namespace testing {

bool inOwnNetworkNamespace()
{
    const QString own = QFileInfo(QStringLiteral("/proc/self/ns/net")).symLinkTarget();
    const QString machine = QFileInfo(QStringLiteral("/proc/1/ns/net")).symLinkTarget();
    return qEnvironmentVariable("OMBREL_NETNS") == QStringLiteral("inside") && !own.isEmpty() &&
           own != machine;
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
