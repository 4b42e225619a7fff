/*
 * Fills the computer list and input box of a started window, clicks the broadcast button, and
 * compares what the click adds to the history with the expected notice. The notice lists the names
 * the send reached, and the window's own endpoint then receives the copies sent to this computer.
 * Each test and data row gets a fresh window from init, so list, input and history never carry
 * over.
 */
#include "app/history_view.h"
#include "app/main_window.h"
#include "messaging/broadcast.h"
#include "support/test_support.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

// The broadcast button on a real window, whose own endpoint receives what reaches this
// computer (ombrel-test and localhost both name it).
class TestBroadcast : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void notice_data();
    void notice();
    void emptyBodyRefused();
    void arrivesOncePerListedName();

  private:
    MainWindow* m_window = nullptr;
};

namespace {

// %1 takes the reached names with a bar before, between and after them: two names give "|a|b|",
// none gives a single "|".
const QString kNotice = QStringLiteral("\r\n★★★广播消息被发送到下列计算机：%1★★★");

} // namespace

void TestBroadcast::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    // The signature closes the broadcast text: arrivesOncePerListedName expects it after the body
    // as "——老王".
    m_window->signatureBox->setText(QStringLiteral("老王"));
}

void TestBroadcast::cleanup()
{
    // Still null if init stopped at the namespace check; deleting null does nothing.
    delete m_window;
    m_window = nullptr;
}

void TestBroadcast::notice_data()
{
    QTest::addColumn<QStringList>("computers");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reached");
    // With nobody to send to, the notice still appears, with the lone bar.
    QTest::newRow("empty list") << QStringList{} << "大家好"
                                << "|";
    QTest::newRow("two reachable") << QStringList{"ombrel-test", "localhost"} << "大家好"
                                   << "|ombrel-test|localhost|";
    // Four names go in and two come out, in list order. A name that does not resolve is dropped
    // without ending the broadcast for those after it.
    QTest::newRow("unresolvable skipped")
        << QStringList{"nosuchpc", "ombrel-test", "no-such-pc-either", "127.0.0.1"} << "大家好"
        << "|ombrel-test|127.0.0.1|";
    // Duplicates are not merged: a name listed twice is sent to twice and named twice.
    QTest::newRow("same name twice") << QStringList{"localhost", "localhost"} << "大家好"
                                     << "|localhost|localhost|";
    // Every send fails: the text does not fit in one datagram.
    QTest::newRow("send fails") << QStringList{"ombrel-test", "localhost"} << QString(70000, u'x')
                                << "|";
}

void TestBroadcast::notice()
{
    QFETCH(QStringList, computers);
    QFETCH(QString, body);
    QFETCH(QString, reached);
    m_window->computerList->addItems(computers);
    m_window->inputBox->setPlainText(body);

    // The helper reads the history as the send ends, so copies arriving later do not disturb the
    // comparison.
    QCOMPARE(testing::historyAddedByClick(*m_window, m_window->broadcastButton),
             kNotice.arg(reached));
    // The input is cleared even in the rows where nobody was reached, and the names stay listed.
    QCOMPARE(m_window->inputBox->toPlainText(), QString());
    QCOMPARE(m_window->computerList->count(), computers.size());
}

void TestBroadcast::emptyBodyRefused()
{
    m_window->computerList->addItems({QStringLiteral("ombrel-test")});
    m_window->targetBox->clear();

    // The button is enabled, so the helper waits for Core::sendEnded: a refused send has to emit
    // it too.
    QCOMPARE(testing::historyAddedByClick(*m_window, m_window->broadcastButton),
             QStringLiteral("\r\n×××发送内容不能为空！×××"));
    // Runs the event loop so that a copy wrongly sent could arrive. The word searched for is in
    // both the notice and the heading of a received broadcast, so either would be found.
    QTest::qWait(200);
    QCOMPARE(m_window->historyView->text().count(QStringLiteral("广播")), 0);
}

void TestBroadcast::arrivesOncePerListedName()
{
    m_window->computerList->addItems(
        {QStringLiteral("ombrel-test"), QStringLiteral("nosuchpc"), QStringLiteral("localhost")});
    m_window->inputBox->setPlainText(QStringLiteral("今晚聚餐\n七点"));
    const QString before = m_window->historyView->text();

    QCOMPARE(testing::historyAddedByClick(*m_window, m_window->broadcastButton),
             kNotice.arg(QStringLiteral("|ombrel-test|localhost|")));

    // Two arrivals of one text, built once: both copies are the same, time included.
    const QRegularExpression twice(QRegularExpression::anchoredPattern(QStringLiteral(
        "\\r\\n-{56}\\r\\n(\\|ombrel-test\\|于\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"
        "发布的广播信息：\\r\\n今晚聚餐\\r\\n七点——老王)\\r\\n-{56}\\r\\n\\1")));
    // Worked out from lengths, because the copies may already be in the view by now and its
    // current size could skip them.
    const qsizetype arrivals =
        (before + kNotice.arg(QStringLiteral("|ombrel-test|localhost|"))).size();
    QTRY_VERIFY2(twice.match(m_window->historyView->text().mid(arrivals)).hasMatch(),
                 qPrintable(m_window->historyView->text().mid(arrivals)));
}

QTEST_MAIN(TestBroadcast)
#include "tst_broadcast.moc"
