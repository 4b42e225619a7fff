#include "support/test_support.h"

#include "app/history_view.h"
#include "app/lifecycle.h"
#include "app/main_window.h"

#include <QAbstractButton>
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

QString historyAddedByClick(MainWindow& window, QAbstractButton* button)
{
    const QString before = window.historyView->text();
    QTest::mouseClick(button, Qt::LeftButton);
    const QString after = window.historyView->text();
    return after.startsWith(before) ? after.mid(before.size())
                                    : QStringLiteral("history changed: ") + after;
}

} // namespace testing
