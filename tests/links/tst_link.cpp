// The link interface's values as the core receives them: a link's reader thread hands them
// to the GUI thread through queued connections, so each must arrive there whole.
#include "links/link.h"
#include "support/loopback_link.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <cerrno>

// Checks the link interface through a loopback link and signal spies. One test posts a message, a
// loss report and a port problem from a second thread and reads them back out of the spies'
// variants; the other sends to the link's own address, then makes sending fail. Both rely on this
// thread's event loop: queued work runs only while a QTRY macro serves events.
class TestLink : public QObject
{
    Q_OBJECT

  private slots:
    void valuesCrossThreads();
    void loopbackSendComesBack();
};

void TestLink::valuesCrossThreads()
{
    testing::LoopbackLink link;
    QSignalSpy messages(&link, &links::Link::messageReceived);
    QSignalSpy losses(&link, &links::Link::lossesReported);
    QSignalSpy problems(&link, &links::Link::portProblem);
    const links::Peer sender{links::LinkKind::IpMessenger, QStringLiteral("10.0.0.7"),
                             QStringLiteral("张三"), QStringLiteral("pc-zhang"),
                             QStringLiteral("财务部")};
    const links::Message message{sender, links::MessageKind::Broadcast,
                                 QStringLiteral("下午三点开会\r\n——李四"), false,
                                 QDateTime(QDate(2027, 1, 4), QTime(9, 30, 5)), {}, 0};
    const links::LossReport loss{{{QStringLiteral("10.0.0.9"), 12345, true}}, 17};
    const links::PortProblem problem{2425, EADDRINUSE,          true, QStringLiteral("iptux"),
                                     4242, QStringLiteral("li")};
    // Emitted from another thread, as a reader thread would: queued to the link's thread.
    QThread* reader = QThread::create([&] {
        // The posted lambda runs in the link's thread and holds references to this function's
        // locals, so they must stay alive until the events have been served below.
        QMetaObject::invokeMethod(
            &link, [&] { link.receive(message); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &link, [&] { emit link.lossesReported(loss); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &link, [&] { emit link.portProblem(problem); }, Qt::QueuedConnection);
    });
    reader->start();
    // This wait serves no events here, so the three calls stay queued until the thread has ended.
    // Deleting a QThread that still runs is fatal, so the delete comes only after a successful
    // wait.
    QVERIFY2(reader->wait(5000), "the thread that posts the values did not end within 5 s");
    delete reader;
    // Events posted to one object at equal priority run in posting order. The port problem was
    // posted last, so once it is here the message and the loss report are too, and can be checked
    // without waiting.
    QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 1, 5000);
    QCOMPARE(messages.size(), 1);
    const auto arrived = messages.first().first().value<links::Message>();
    QCOMPARE(arrived.sender, sender);
    QCOMPARE(arrived.text, message.text);
    QCOMPARE(arrived.kind, links::MessageKind::Broadcast);
    QCOMPARE(arrived.receivedAt, message.receivedAt);
    const auto lost = losses.first().first().value<links::LossReport>();
    QCOMPARE(lost.senders.size(), 1);
    QCOMPARE(lost.senders.first().address, QStringLiteral("10.0.0.9"));
    QCOMPARE(lost.senders.first().count, 12345);
    QVERIFY(lost.senders.first().over);
    QCOMPARE(lost.dropped, 17);
    QCOMPARE(problems.first().first().value<links::PortProblem>().holderProgram,
             QStringLiteral("iptux"));
}

void TestLink::loopbackSendComesBack()
{
    // The fake the core's tests use behaves as a datagram to the own address does.
    links::ManualClock clock;
    testing::LoopbackLink link(links::LinkKind::Ombrel, clock);
    link.open({QStringLiteral("pc-a"), QStringLiteral("li"), QStringLiteral("10.0.0.1"),
               QStringLiteral("10.0.0.255")});
    QSignalSpy messages(&link, &links::Link::messageReceived);
    const links::SendReport report = link.send({{links::LinkKind::Ombrel,
                                                 QStringLiteral("10.0.0.1"),
                                                 QStringLiteral("pc-a"),
                                                 QStringLiteral("pc-a"),
                                                 {}},
                                                links::MessageKind::Direct,
                                                QStringLiteral("你好"),
                                                QStringLiteral("李"),
                                                QStringLiteral("pc-a"),
                                                clock.wallTime(),
                                                {}});
    QCOMPARE(report.outcome, links::SendOutcome::Sent);
    // Nothing may arrive inside send() itself: the message comes only once the next line serves
    // events.
    QCOMPARE(messages.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
    // The text 你好 and the separate 李 arrive joined by a dash as one text.
    QCOMPARE(messages.first().first().value<links::Message>().text, QStringLiteral("你好——李"));
    link.failSendsWith(QStringLiteral("Network is unreachable"));
    const links::SendReport failed = link.send({});
    QCOMPARE(failed.outcome, links::SendOutcome::Failed);
    // A failed send uses up an id as well: the next number after the successful one.
    QCOMPARE(failed.id, report.id + 1);
}

QTEST_GUILESS_MAIN(TestLink)
#include "tst_link.moc"
