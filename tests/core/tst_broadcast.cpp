/*
 * Runs broadcastMessage against lists of computer names and checks three results: the notice added
 * to the history, whether inputCleared is emitted, and the copies that come back to this computer.
 * Every test gets a newly started core from init, which cleanup deletes, so no history passes
 * between tests. The sends all go through broadcastAdds.
 */
#include "core/core.h"
#include "support/test_support.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

// The broadcast on a started core, whose own endpoint receives what reaches this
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
    // The sender's signature is fixed at 老王, the name arrivesOncePerListedName expects after the
    // dash.
    QString broadcastAdds(const QString& body, const QStringList& computers);

    Core* m_core = nullptr;
};

namespace {

// The bars belong to the argument, not to this text: a broadcast that reached nobody passes "|"
// alone.
const QString kNotice = QStringLiteral("\r\n★★★广播消息被发送到下列计算机：%1★★★");

} // namespace

void TestBroadcast::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_core = new Core;
    testing::startCore(*m_core);
}

void TestBroadcast::cleanup()
{
    delete m_core;
    m_core = nullptr;
}

QString TestBroadcast::broadcastAdds(const QString& body, const QStringList& computers)
{
    return testing::historyAddedBySend(
        *m_core, [&] { m_core->broadcastMessage(body, QStringLiteral("老王"), computers); });
}

void TestBroadcast::notice_data()
{
    QTest::addColumn<QStringList>("computers");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reached");
    // The input box is emptied only when the text reached at least one computer.
    QTest::addColumn<bool>("cleared");
    QTest::newRow("empty list") << QStringList{} << "大家好"
                                << "|" << false;
    QTest::newRow("two reachable") << QStringList{"ombrel-test", "localhost"} << "大家好"
                                   << "|ombrel-test|localhost|" << true;
    QTest::newRow("unresolvable skipped")
        << QStringList{"nosuchpc", "ombrel-test", "no-such-pc-either", "127.0.0.1"} << "大家好"
        << "|ombrel-test|127.0.0.1|" << true;
    // Repeated names are not merged: the notice names localhost once for each entry.
    QTest::newRow("same name twice") << QStringList{"localhost", "localhost"} << "大家好"
                                     << "|localhost|localhost|" << true;
    QTest::newRow("none resolves") << QStringList{"nosuchpc"} << "大家好"
                                   << "|" << false;
    // Every send fails: the text does not fit in one datagram.
    QTest::newRow("send fails") << QStringList{"ombrel-test", "localhost"} << QString(70000, u'x')
                                << "|" << false;
}

void TestBroadcast::notice()
{
    QFETCH(QStringList, computers);
    QFETCH(QString, body);
    QFETCH(QString, reached);
    QFETCH(bool, cleared);
    // Set up before the send, since a spy counts only what is emitted after its creation.
    QSignalSpy inputCleared(m_core, &Core::inputCleared);

    QCOMPARE(broadcastAdds(body, computers), kNotice.arg(reached));
    QCOMPARE(inputCleared.count(), cleared ? 1 : 0);
}

void TestBroadcast::emptyBodyRefused()
{
    QSignalSpy inputCleared(m_core, &Core::inputCleared);
    QCOMPARE(broadcastAdds(QString(), {QStringLiteral("ombrel-test")}),
             QStringLiteral("\r\n×××发送内容不能为空！×××"));
    // Gives a late notice or arrival time to show up. The word 广播 occurs in both texts, so a count
    // of zero rules out both.
    QTest::qWait(200);
    QCOMPARE(m_core->history.text().count(QStringLiteral("广播")), 0);
    QCOMPARE(inputCleared.count(), 0);
}

void TestBroadcast::arrivesOncePerListedName()
{
    const QString before = m_core->history.text();

    QCOMPARE(broadcastAdds(QStringLiteral("今晚聚餐\r\n七点"),
                           {QStringLiteral("ombrel-test"), QStringLiteral("nosuchpc"),
                            QStringLiteral("localhost")}),
             kNotice.arg(QStringLiteral("|ombrel-test|localhost|")));

    // Two arrivals of one text, built once: both copies are the same, time included.
    const QRegularExpression twice(QRegularExpression::anchoredPattern(QStringLiteral(
        "\\r\\n-{56}\\r\\n(\\|ombrel-test\\|于\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"
        "发布的广播信息：\\r\\n今晚聚餐\\r\\n七点——老王)\\r\\n-{56}\\r\\n\\1")));
    // The offset is computed from the expected strings, not from the current history length,
    // because arrivals may already have been appended by now. The comparison above has shown that
    // the notice is exactly this text.
    const qsizetype arrivals =
        (before + kNotice.arg(QStringLiteral("|ombrel-test|localhost|"))).size();
    // Arrivals come in through the event loop, hence the polling. The pattern is anchored at both
    // ends, and \1 repeats the whole first message, so a second copy with another time does not
    // match.
    QTRY_VERIFY2(twice.match(m_core->history.text().mid(arrivals)).hasMatch(),
                 qPrintable(m_core->history.text().mid(arrivals)));
}

QTEST_GUILESS_MAIN(TestBroadcast)
#include "tst_broadcast.moc"
