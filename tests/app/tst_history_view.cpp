#include "app/history_view.h"
#include "app/main_window.h"
#include "files/text_codec.h"
#include "history/history.h"
#include "support/window_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

namespace {

// `count` history lines "第1行" ... after the first line "开始", as the history holds them.
QString numberedLines(int count, const QString& lineBreak = QStringLiteral("\r\n"))
{
    QString text = QStringLiteral("开始");
    for (int i = 1; i <= count; ++i)
        text += lineBreak + QStringLiteral("第%1行").arg(i);
    return text;
}

// What the view shows once it has shown all that waited: a long text's older lines go in after
// its latest ones, in a later turn of the event loop.
QString shownInFull(const HistoryView& view)
{
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    return view.toPlainText();
}

QString shownAfterAppending(HistoryView& view, const QString& first, const QString& appended)
{
    view.setText(first);
    if (!appended.isEmpty())
        view.appendText(appended);
    return shownInFull(view);
}

} // namespace

// The history as shown, and the status line.
class TestHistoryView : public QObject
{
    Q_OBJECT

  private slots:
    void statusHint_data();
    void statusHint();
    void displayFollowsText();
    void shownText_data();
    void shownText();
    void rightToLeftLineLeavesTheNextAlone();
    void copiedLinesEndInLineBreaks();
    void latestLinesStayInView_data();
    void latestLinesStayInView();
    void longLinesStayBounded_data();
    void longLinesStayBounded();
    void viewKeptTextAndSavedFileAgree();
    void newMessageShowsItsHeader_data();
    void newMessageShowsItsHeader();
    void nextMessageAfterATallOneComesIntoSight();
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
    // A cleared history drops what was still waiting to be shown, also the older lines of a
    // long text whose latest lines are shown.
    view.appendText(QStringLiteral("\r\nd"));
    view.setText(QStringLiteral("e"));
    QTest::qWait(10);
    QCOMPARE(view.toPlainText(), QStringLiteral("e"));
    view.appendText(numberedLines(1000));
    QTRY_VERIFY(view.toPlainText().endsWith(QStringLiteral("第1000行")));
    view.setText(QStringLiteral("f"));
    QCOMPARE(shownInFull(view), QStringLiteral("f"));
}

void TestHistoryView::shownText_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("appended");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("mostBlocks");

    QString lines = numberedLines(40);
    QTest::newRow("lines share blocks")
        << QString() << lines
        << QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) << 3;
    const QString longLine(3000, u'长');
    QTest::newRow("a long line in pieces")
        << QStringLiteral("开始") << QStringLiteral("\r\n") + longLine
        << QStringLiteral("开始\n") + longLine.left(1024) + u'\n' + longLine.mid(1024, 1024) +
               u'\n' + longLine.mid(2048)
        << 4;
    // The piece already shown counts: the appended text continues the last line.
    QTest::newRow("a line continued")
        << QString(1000, u'a') << QString(100, u'b')
        << QString(1000, u'a') + QString(24, u'b') + u'\n' + QString(76, u'b') << 2;
    QTest::newRow("bare CR and LF, separators")
        << QStringLiteral("一\r二") << QStringLiteral("\n三\r\n四\u2028五\u2029六")
        << QStringLiteral("一\n二\n三\n四\n五\n六") << 1;
    QTest::newRow("direction controls shown as codes")
        << QStringLiteral("开始")
        << QStringLiteral("\r\n|pc\u202egnp.exe|于2026-12-13 10:00:00给您发送的信息：")
        << QStringLiteral("开始\n|pc<U+202E>gnp.exe|于2026-12-13 10:00:00给您发送的信息：") << 1;
    QTest::newRow("controls together and at the ends")
        << QString() << QStringLiteral("\u2066\u202e一\u2069\u202a二\u202c")
        << QStringLiteral("<U+2066><U+202E>一<U+2069><U+202A>二<U+202C>") << 1;
    // A long text's latest lines are shown first; its older lines join the line shown before.
    lines = numberedLines(1000).sliced(2);
    QTest::newRow("a long text in two steps")
        << QStringLiteral("以前") << lines
        << QStringLiteral("以前") +
               QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        << 70;
    QTest::newRow("a long text ending in a line break")
        << QStringLiteral("以前") << lines + QStringLiteral("\r")
        << QStringLiteral("以前") +
               QString(lines).replace(QStringLiteral("\r\n"), QStringLiteral("\n")) + u'\n'
        << 70;
}

// The view shows the history's lines as they are, each on a line of its own, in as few
// blocks as its memory asks for.
void TestHistoryView::shownText()
{
    QFETCH(QString, first);
    QFETCH(QString, appended);
    QFETCH(QString, shown);
    QFETCH(int, mostBlocks);

    HistoryView view;
    QCOMPARE(shownAfterAppending(view, first, appended), shown);
    QVERIFY2(view.document()->blockCount() <= mostBlocks,
             qPrintable(QString::number(view.document()->blockCount())));
}

// A line that starts in a right-to-left script must not turn the line shown after it around.
void TestHistoryView::rightToLeftLineLeavesTheNextAlone()
{
    HistoryView view;
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    const QString rightToLeft = QStringLiteral("\u05e9\u05dc\u05d5\u05dd");
    const QString next = QStringLiteral("|PC02|abc");
    shownAfterAppending(view, rightToLeft, QStringLiteral("\r\n") + next);

    const QTextBlock block = view.document()->findBlock(rightToLeft.size() + 1);
    QTextLayout* layout = block.layout();
    const int start = rightToLeft.size() + 1 - block.position();
    const QTextLine line = layout->lineForTextPosition(start);
    QVERIFY(line.isValid());
    // Shown left to right: "|" first, then "P", ... "c" last.
    QVERIFY(line.cursorToX(start) < line.cursorToX(start + 1));
    QVERIFY(line.cursorToX(start + 1) < line.cursorToX(start + int(next.size()) - 1));
}

// What the user copies has one line break between lines, whatever joins them in the view.
void TestHistoryView::copiedLinesEndInLineBreaks()
{
    HistoryView view;
    shownAfterAppending(view, QStringLiteral("一"), QStringLiteral("\r\n二\r\n三"));
    view.selectAll();
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("一\n二\n三"));
}

void TestHistoryView::latestLinesStayInView_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("lineBreak");
    QTest::newRow("a long history") << QString() << QStringLiteral("\r\n");
    QTest::newRow("a flood's text after a short history")
        << QStringLiteral("以前") << QStringLiteral("\r\n");
    QTest::newRow("bare LF") << QStringLiteral("以前") << QStringLiteral("\n");
    QTest::newRow("bare CR") << QStringLiteral("以前") << QStringLiteral("\r");
    QTest::newRow("line separators") << QStringLiteral("以前") << QStringLiteral("\u2028");
}

// The view keeps the latest lines, however long the history grows and however the lines
// of a stranger's text end.
void TestHistoryView::latestLinesStayInView()
{
    QFETCH(QString, first);
    QFETCH(QString, lineBreak);

    HistoryView view;
    const QString lines = numberedLines(30000, lineBreak);
    const QString shown = first.isEmpty() ? shownAfterAppending(view, lines, QString())
                                          : shownAfterAppending(view, first, lines);
    QVERIFY(!shown.contains(QStringLiteral("以前")));
    QVERIFY(shown.endsWith(QStringLiteral("\n第30000行")));
    QVERIFY(shown.contains(QStringLiteral("第10001行\n")));
    QVERIFY(!shown.contains(QStringLiteral("开始")));
    QVERIFY(!shown.contains(QStringLiteral("\n第9900行\n")));
}

// A flood of the longest messages fills the view with long lines: it keeps the latest of them,
// within a bound on its text.
void TestHistoryView::longLinesStayBounded_data()
{
    QTest::addColumn<int>("shownEvery");
    QTest::newRow("shown as they come") << 10;
    // The text that waits is cut to what the view keeps, and replaces what it shows.
    QTest::newRow("all waiting at once") << 150;
}

void TestHistoryView::longLinesStayBounded()
{
    QFETCH(int, shownEvery);
    HistoryView view;
    view.setText(QStringLiteral("开始"));
    for (int message = 1; message <= 150; ++message) {
        view.appendText(QStringLiteral("\r\n第%1条").arg(message) + QString(65000, u'长'));
        if (message % shownEvery == 0)
            QCoreApplication::processEvents();
    }
    QTRY_VERIFY(view.toPlainText().contains(QStringLiteral("第150条")));
    const QString shown = shownInFull(view);
    QVERIFY2(shown.size() <= 4'100'000, qPrintable(QString::number(shown.size())));
    // The long lines are shown in pieces.
    QVERIFY(
        QString(shown).remove(u'\n').endsWith(QStringLiteral("第150条") + QString(65000, u'长')));
    QVERIFY(shown.contains(QStringLiteral("\n第100条")));
    QVERIFY(!shown.contains(QStringLiteral("开始")));
}

// The history keeps every line the view showed, the view its latest lines, and saving
// writes exactly what is kept.
void TestHistoryView::viewKeptTextAndSavedFileAgree()
{
    MainWindow window;
    History& history = window.core().history;
    history.setText(QStringLiteral("开始"));
    for (int i = 1; i <= 25000; ++i)
        history.appendLine(QStringLiteral("第%1行|東運").arg(i));

    const QString shown = shownInFull(*testing::controls(window).historyView);
    const QString kept = history.text();
    QCOMPARE(kept, numberedLines(25000).replace(QStringLiteral("行"), QStringLiteral("行|東運")));
    QVERIFY(shown.count(u'\n') >= 19999);
    QVERIFY(!shown.contains(QStringLiteral("开始")));
    QVERIFY(QString(kept).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).endsWith(shown));

    QTemporaryDir folder;
    const QString fileName = folder.filePath(QStringLiteral("saved.txt"));
    window.core().saveHistory(fileName);
    QFile saved(fileName);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), platform::encodeText(kept));
}

namespace {

// A message block as the history appends it: the separator line, the header, `lines` lines.
QString messageBlock(const QString& sender, int lines)
{
    QString block = QStringLiteral("\r\n") + separatorLine() + QStringLiteral("\r\n|") + sender +
                    QStringLiteral("|于2026-12-13 08:00:00给您发送的信息：");
    for (int i = 1; i <= lines; ++i)
        block += QStringLiteral("\r\n%1的第%2行").arg(sender).arg(i);
    return block;
}

} // namespace

void TestHistoryView::newMessageShowsItsHeader_data()
{
    QTest::addColumn<QString>("appended");
    QTest::addColumn<bool>("scrolledBack");
    QTest::addColumn<QString>("atTop");   // the line the view shows first, "" for any
    QTest::addColumn<QString>("inSight"); // a line that must be in sight
    QTest::newRow("short: the end in sight") << messageBlock(QStringLiteral("pc-b"), 3) << false
                                             << QString() << QStringLiteral("pc-b的第3行");
    QTest::newRow("taller than the view: its header")
        << messageBlock(QStringLiteral("pc-b"), 1000) << false << separatorLine()
        << QStringLiteral("|pc-b|于2026-12-13 08:00:00给您发送的信息：");
    QTest::newRow("a burst ending in a tall one: the last one's header")
        << messageBlock(QStringLiteral("pc-c"), 2) + messageBlock(QStringLiteral("pc-b"), 300)
        << false << separatorLine()
        << QStringLiteral("|pc-b|于2026-12-13 08:00:00给您发送的信息：");
    QTest::newRow("the user scrolled back: the place kept")
        << messageBlock(QStringLiteral("pc-b"), 1000) << true << QStringLiteral("第1行")
        << QStringLiteral("第1行");
}

// A message taller than the view opens at its header, not 1,000 lines below it, unless the
// user scrolled back to read: that place is kept.
void TestHistoryView::newMessageShowsItsHeader()
{
    QFETCH(QString, appended);
    QFETCH(bool, scrolledBack);
    QFETCH(QString, atTop);
    QFETCH(QString, inSight);

    HistoryView view;
    view.resize(371, 272);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setText(numberedLines(100));
    shownInFull(view);
    QScrollBar* bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
    if (scrolledBack)
        bar->setValue(bar->minimum() + 1);
    view.appendText(appended);
    // Shown at the end of the turn; its older lines go in after that.
    QCoreApplication::processEvents();
    shownInFull(view);

    const QTextCursor top = view.cursorForPosition(QPoint(2, 2));
    const QString firstShown =
        top.block()
            .text()
            .split(QChar::LineSeparator)
            .value(top.block().layout()->lineForTextPosition(top.positionInBlock()).lineNumber());
    if (!atTop.isEmpty())
        QCOMPARE(firstShown, atTop);
    const QTextCursor line = view.document()->find(inSight);
    QVERIFY(!line.isNull());
    const QRect where = view.cursorRect(line);
    QVERIFY2(where.top() >= 0 && where.bottom() <= view.viewport()->height(),
             qPrintable(QStringLiteral("%1 at %2").arg(inSight).arg(where.top())));
}

// The view put a tall message's header at the top; the user did not scroll. The next
// message (a colleague's, during a stranger's flood of long texts) comes into sight.
void TestHistoryView::nextMessageAfterATallOneComesIntoSight()
{
    HistoryView view;
    view.resize(371, 272);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setText(numberedLines(100));
    for (const QString& block :
         {messageBlock(QStringLiteral("pc-b"), 1000), messageBlock(QStringLiteral("pc-b"), 1000),
          messageBlock(QStringLiteral("pc-c"), 1)}) {
        view.appendText(block);
        QCoreApplication::processEvents();
        shownInFull(view);
    }
    QScrollBar* bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum());
}

QTEST_MAIN(TestHistoryView)
#include "tst_history_view.moc"
