#include "support/test_support.h"

#include "app/lifecycle.h"
#include "app/main_window.h"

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

void startWindow(MainWindow& window)
{
    QVERIFY(runStartupSequence(window));
}

} // namespace testing
