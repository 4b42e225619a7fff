#include "core/core.h"
#include "history/credits.h"
#include "history/history.h"

#include <QSignalSpy>
#include <QTest>

// The history operations every feature reports through.
class TestHistory : public QObject
{
    Q_OBJECT

  private slots:
    void operations_data();
    void operations();
    void clearHistory_data();
    void clearHistory();
    void viewFollowsTheText();
};

namespace {
const QString kBanner = QStringLiteral("★★★欢迎使用局域网即时通信系统★★★\r\n★★★作者：") +
                        credits::authorName() + QStringLiteral(" 网站：") + credits::webAddress() +
                        QStringLiteral("★★★\r\n");
}

void TestHistory::operations_data()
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

void TestHistory::operations()
{
    QFETCH(QString, operation);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    History history;
    if (operation == QLatin1String("line"))
        history.appendLine(text);
    else if (operation == QLatin1String("notice"))
        history.appendNotice(text);
    else
        history.appendError(text);
    QCOMPARE(history.text(), expected);

    // Appends add at the end and never touch what is there.
    history.appendLine(QStringLiteral("next"));
    QCOMPARE(history.text(), expected + QStringLiteral("\r\nnext"));
}

void TestHistory::clearHistory_data()
{
    QTest::addColumn<bool>("refreshing");
    QTest::addColumn<QString>("expected");
    QTest::newRow("idle") << false << kBanner;
    QTest::newRow("during a refresh")
        << true << kBanner + QStringLiteral("正在刷新计算机列表，请稍候……");
}

void TestHistory::clearHistory()
{
    QFETCH(bool, refreshing);
    QFETCH(QString, expected);

    Core core;
    core.history.appendLine(QStringLiteral("old"));
    core.state.refreshInProgress = refreshing;
    core.clearHistory();
    QCOMPARE(core.history.text(), expected);

    // The cleared banner ends with CR LF, so the next line follows an empty one.
    core.history.appendLine(QStringLiteral("X"));
    QCOMPARE(core.history.text(), expected + QStringLiteral("\r\nX"));
}

// What a view receives adds up to the exact text.
void TestHistory::viewFollowsTheText()
{
    History history;
    QString shown;
    connect(&history, &History::textReset, this, [&](const QString& text) { shown = text; });
    connect(&history, &History::textAppended, this, [&](const QString& added) { shown += added; });
    history.setText(QStringLiteral("a"));
    history.appendNotice(QStringLiteral("b"));
    history.clearHistory(false);
    history.appendError(QStringLiteral("c"));
    QCOMPARE(shown, history.text());
}

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
