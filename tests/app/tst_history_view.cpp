#include "app/credits.h"
#include "app/history_view.h"
#include "app/main_window.h"

#include <QLabel>
#include <QTest>

// The history and status-line operations every feature reports through.
class TestHistoryView : public QObject
{
    Q_OBJECT

  private slots:
    void operations_data();
    void operations();
    void clearHistory_data();
    void clearHistory();
    void statusHint_data();
    void statusHint();
    void displayFollowsText();
};

namespace {
const QString kBanner = QStringLiteral("★★★欢迎使用局域网即时通信系统★★★\r\n★★★作者：") +
                        credits::authorName() + QStringLiteral(" 网站：") + credits::webAddress() +
                        QStringLiteral("★★★\r\n");
}

void TestHistoryView::operations_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("line") << "line"
                          << "X"
                          << "\r\nX";
    QTest::newRow("notice") << "notice"
                            << "X"
                            << "\r\n★★★X★★★";
    QTest::newRow("error") << "error"
                           << "X"
                           << "\r\n×××X×××";
    QTest::newRow("empty line") << "line"
                                << ""
                                << "\r\n";
    QTest::newRow("line keeps its own breaks") << "line"
                                               << "a\r\nb|c"
                                               << "\r\na\r\nb|c";
    QTest::newRow("chinese notice") << "notice"
                                    << "保存文件完毕。"
                                    << "\r\n★★★保存文件完毕。★★★";
}

void TestHistoryView::operations()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    MainWindow window;
    window.historyView->setText(QString());
    if (operation == QLatin1String("line"))
        window.appendLine(text);
    else if (operation == QLatin1String("notice"))
        window.appendNotice(text);
    else
        window.appendError(text);
    QCOMPARE(window.historyView->text(), expected);

    // Appends add at the end and never touch what is there.
    window.appendLine(QStringLiteral("next"));
    QCOMPARE(window.historyView->text(), expected + QStringLiteral("\r\nnext"));
}

void TestHistoryView::clearHistory_data()
{
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("idle") << false << kBanner;
    QTest::newRow("during a refresh")
        << true << kBanner + QStringLiteral("正在刷新计算机列表，请稍候……");
}

void TestHistoryView::clearHistory()
{
    QFETCH(bool, refreshing);
    QFETCH(QString, expected);

    MainWindow window;
    window.appendLine(QStringLiteral("old"));
    window.state.refreshInProgress = refreshing;
    window.clearHistory();
    QCOMPARE(window.historyView->text(), expected);

    // The cleared banner ends with CR LF, so the next line follows an empty one.
    window.appendLine(QStringLiteral("X"));
    QCOMPARE(window.historyView->text(), expected + QStringLiteral("\r\nX"));
}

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
    window.state.refreshInProgress = refreshing;
    window.showStatusHint(QStringLiteral("在此输入信息，按Ctrl+Enter发送。"));
    QCOMPARE(window.statusLine->text(), expected);
}

void TestHistoryView::displayFollowsText()
{
    HistoryView view;
    view.setText(QStringLiteral("a"));
    view.appendText(QStringLiteral("\r\nb\r\nc"));
    QCOMPARE(view.toPlainText(), QStringLiteral("a\nb\nc"));
    QCOMPARE(view.text(), QStringLiteral("a\r\nb\r\nc"));
}

QTEST_MAIN(TestHistoryView)
#include "tst_history_view.moc"
