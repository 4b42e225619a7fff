// The fold of a flooding sender's messages: which arrivals are folded and when the view's
// counting line is due, over tables of moments (a manual clock); and the view itself keeping
// a colleague's message in sight during a stranger's flood.
#include "app/flood_fold.h"
#include "app/history_view.h"

#include <QScrollBar>
#include <QTest>

namespace {

// A sender's messages: one of `characters` each `everyMs` from `fromMs` to `toMs`.
struct Arrivals
{
    const char* sender;
    int fromMs;
    int toMs;
    int everyMs;
    qsizetype characters = 10;
};

links::Clock::Instant at(int ms)
{
    return links::Clock::Instant(std::chrono::milliseconds(ms));
}

} // namespace

Q_DECLARE_METATYPE(QList<Arrivals>)

class TestFloodFold : public QObject
{
    Q_OBJECT

  private slots:
    void fold_data();
    void fold();
    void colleagueStaysInSight();
};

void TestFloodFold::fold_data()
{
    QTest::addColumn<QList<Arrivals>>("arrivals");
    // How many of each sender's messages were folded, and the lines as "ms:sender=count"
    // ("*" when final).
    QTest::addColumn<QStringList>("folded");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("a burst shorter than a second is shown whole")
        << QList<Arrivals>{{"a", 0, 200, 1}} << QStringList{"a=0"} << QStringList{};
    QTest::newRow("a quiet sender, ten a second, is never folded")
        << QList<Arrivals>{{"a", 0, 5000, 100}} << QStringList{"a=0"} << QStringList{};
    QTest::newRow("a flood: its first second shown, then one line a second, final at its end")
        << QList<Arrivals>{{"a", 0, 3990, 20}} << QStringList{"a=150"}
        << QStringList{"1000:a=1", "2000:a=51", "3000:a=101", "4000:a=150", "5000:a=150*"};
    QTest::newRow("few but long messages flood by their characters")
        << QList<Arrivals>{{"a", 0, 2900, 200, 10000}} << QStringList{"a=10"}
        << QStringList{"1000:a=1", "2000:a=6", "3000:a=10", "4000:a=10*"};
    QTest::newRow("a colleague's message during a flood is shown")
        << QList<Arrivals>{{"a", 0, 2990, 10}, {"b", 1500, 1500, 1}, {"b", 2500, 2500, 1}}
        << QStringList{"a=200", "b=0"}
        << QStringList{"1000:a=1", "2000:a=101", "3000:a=200", "4000:a=200*"};
    QTest::newRow("two floods, each with its line")
        << QList<Arrivals>{{"a", 0, 1990, 10}, {"b", 0, 1990, 10}} << QStringList{"a=100", "b=100"}
        << QStringList{"1000:a=1",   "1000:b=1",    "2000:a=100",
                       "2000:b=100", "3000:a=100*", "3000:b=100*"};
}

void TestFloodFold::fold()
{
    QFETCH(QList<Arrivals>, arrivals);
    QFETCH(QStringList, folded);
    QFETCH(QStringList, lines);
    links::ManualClock clock;
    FloodFold fold(clock);
    QMap<QString, int> foldedOf;
    QStringList shown;
    std::optional<links::Clock::Instant> due;
    for (int ms = 0; ms <= 10000; ++ms) {
        clock.set(std::chrono::milliseconds(ms));
        bool arrived = false;
        for (const Arrivals& each : arrivals) {
            foldedOf[each.sender] += 0;
            if (ms < each.fromMs || ms > each.toMs || (ms - each.fromMs) % each.everyMs)
                continue;
            foldedOf[each.sender] += fold.fold(each.sender, each.characters);
            arrived = true;
        }
        // As the view does: it asks after each arrival, and when told to.
        if (!arrived && !(due && *due <= at(ms)))
            continue;
        for (const FloodFold::Line& line : fold.due())
            shown << QStringLiteral("%1:%2=%3%4")
                         .arg(ms)
                         .arg(line.sender)
                         .arg(line.count)
                         .arg(line.over ? "*" : "");
        due = fold.nextDue();
    }
    QStringList foldedNow;
    for (auto [sender, count] : foldedOf.asKeyValueRange())
        foldedNow << QStringLiteral("%1=%2").arg(sender).arg(count);
    QCOMPARE(foldedNow, folded);
    QCOMPARE(shown, lines);
    QCOMPARE(fold.nextDue(), std::nullopt);
}

void TestFloodFold::colleagueStaysInSight()
{
    links::ManualClock clock;
    HistoryView view(nullptr, clock);
    view.resize(400, 300);
    view.show();
    view.setText(QStringLiteral("开始"));
    const auto arrive = [&](const QString& from, const QString& text) {
        view.appendText(QStringLiteral("\r\n----\r\n|") + from + QStringLiteral("|") + text, from);
        QCoreApplication::processEvents();
    };
    // A second of a stranger's flood is shown; after it, its messages are counted.
    for (int i = 0; i < 100; ++i) {
        clock.advance(std::chrono::milliseconds(10));
        arrive(QStringLiteral("10.0.0.9"), QStringLiteral("第%1条").arg(i));
    }
    clock.advance(std::chrono::milliseconds(10));
    arrive(QStringLiteral("10.0.0.9"), QStringLiteral("第100条"));
    const QString foldLine = QStringLiteral("来自10.0.0.9的%1条信息已折叠，保存历史可看全部内容");
    QTRY_VERIFY(view.toPlainText().endsWith(foldLine.arg(1) + QStringLiteral("（仍在接收）……")));
    arrive(QStringLiteral("10.0.0.5"), QStringLiteral("下午开会"));
    QTRY_VERIFY(view.toPlainText().endsWith(QStringLiteral("|10.0.0.5|下午开会")));
    // The flood goes on: its messages stay folded, and the colleague's message stays in sight
    // with one fold line after it, which counts on in place once a second.
    for (int i = 101; i < 300; ++i) {
        clock.advance(std::chrono::milliseconds(10));
        arrive(QStringLiteral("10.0.0.9"), QStringLiteral("第%1条").arg(i));
    }
    QVERIFY(!view.toPlainText().contains(QStringLiteral("第101条")));
    clock.advance(std::chrono::milliseconds(1000));
    QTRY_VERIFY(view.toPlainText().endsWith(foldLine.arg(200) + QStringLiteral("（仍在接收）……")));
    const QString shown = view.toPlainText();
    const qsizetype colleague = shown.indexOf(QStringLiteral("|10.0.0.5|下午开会"));
    QVERIFY(shown.indexOf(foldLine.arg(1)) < colleague);
    QCOMPARE(shown.mid(colleague).count(QStringLiteral("已折叠")), 1);
    // The flood's end gives its final count, in the same line.
    clock.advance(std::chrono::milliseconds(2000));
    QTRY_VERIFY(view.toPlainText().endsWith(foldLine.arg(200) + QStringLiteral("。")));
    QCOMPARE(view.toPlainText().count(QStringLiteral("已折叠")), 2);
    // Still showing the end: what comes next comes into sight.
    QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
    // What is shown after the flood is shown again.
    arrive(QStringLiteral("10.0.0.9"), QStringLiteral("结束"));
    QTRY_VERIFY(view.toPlainText().endsWith(QStringLiteral("|10.0.0.9|结束")));
}

QTEST_MAIN(TestFloodFold)
#include "tst_flood_fold.moc"
