#include "app/history_view.h"
#include "app/main_window.h"
#include "support/window_support.h"

#include <QLabel>
#include <QTest>

// The history as shown, and the status line.
class TestHistoryView : public QObject
{
    Q_OBJECT

  private slots:
    void statusHint_data();
    void statusHint();
    void displayFollowsText();
};

void TestHistoryView::statusHint_data()
{
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("idle") << false << "在此输入信息，按Ctrl+Enter发送。";
    QTest::newRow("during a refresh")
        << true << "在此输入信息，按Ctrl+Enter发送。正在刷新计算机列表，请稍候……";
}

void TestHistoryView::statusHint()
{
    QFETCH(bool, refreshing);
    QFETCH(QString, expected);

    MainWindow window;
    window.core().state.refreshInProgress = refreshing;
    window.showStatusHint(QStringLiteral("在此输入信息，按Ctrl+Enter发送。"));
    QCOMPARE(testing::controls(window).statusLine->text(), expected);
}

void TestHistoryView::displayFollowsText()
{
    HistoryView view;
    view.setText(QStringLiteral("a"));
    view.appendText(QStringLiteral("\r\nb"));
    view.appendText(QStringLiteral("\r\nc"));
    QTRY_COMPARE(view.toPlainText(), QStringLiteral("a\nb\nc"));
    // A cleared history drops what was still waiting to be shown.
    view.appendText(QStringLiteral("\r\nd"));
    view.setText(QStringLiteral("e"));
    QTest::qWait(10);
    QCOMPARE(view.toPlainText(), QStringLiteral("e"));
}

QTEST_MAIN(TestHistoryView)
#include "tst_history_view.moc"
