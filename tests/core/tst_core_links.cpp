// The core over a link without sockets: what it makes of each thing a link reports
// (losses, port problems, refusals of a send, messages without a header of their own).
#include "core/core.h"
#include "support/loopback_link.h"
#include "support/test_support.h"

#include <QTest>

#include <cerrno>


// One core serves all the tests, unlike a core made for each of them. History and sent messages
// pile up from test to test, so the tests compare only what was added and look at the last message
// sent.
class TestCoreLinks : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void lossesAreTold_data();
    void lossesAreTold();
    void portProblemNamesTheHolder();
    void refusalAnswersItsOwnSend();
    void messageWithoutHeaderGetsOne();

  private:
    links::ManualClock m_clock;
    // Owned by the core from initTestCase() on; valid as long as the core lives.
    testing::LoopbackLink* m_link = nullptr;
    Core* m_core = nullptr;
};

// Runs once, before the first test. The core gets this object as its parent, which deletes it at
// the end, so there is no cleanup function.
void TestCoreLinks::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    auto link = std::make_unique<testing::LoopbackLink>(links::LinkKind::Ombrel, m_clock);
    m_link = link.get();
    // No second link is passed, so this core has only its own.
    m_core = new Core(std::move(link), m_clock, this);
    testing::startCore(*m_core);
    QVERIFY(m_link->isReceiving());
}

// A report holds a list of senders, each with its address, the number of messages lost and whether
// the flood is over, and then the number that the kernel dropped.
void TestCoreLinks::lossesAreTold_data()
{
    QTest::addColumn<links::LossReport>("report");
    QTest::addColumn<QString>("lines");
    const QString blame = QStringLiteral("可能出了故障，请联系对方或网络管理员。");
    QTest::newRow("a flood goes on")
        << links::LossReport{{{QStringLiteral("10.0.0.9"), 1200, false}}, 0}
        << QStringLiteral("\r\n×××来自10.0.0.9的信息太多，到目前已丢弃1200条信息，"
                          "对方仍在异常频繁地发送，") +
               blame + QStringLiteral("×××");
    QTest::newRow("a flood is over")
        << links::LossReport{{{QStringLiteral("10.0.0.9"), 5000, true}}, 0}
        << QStringLiteral("\r\n×××来自10.0.0.9的信息太多，共丢弃了5000条信息！"
                          "对方发送得异常频繁，") +
               blame + QStringLiteral("×××");
    // Three lines from one report: the senders in the order of the list, each worded by its own
    // flag, and the 17 of the kernel last. In the rows above that number is 0, and no line speaks
    // of it.
    QTest::newRow("two senders and the kernel's drops, a line each")
        << links::LossReport{{{QStringLiteral("10.0.0.9"), 3, false},
                              {QStringLiteral("10.0.0.10"), 4, true}},
                             17}
        << QStringLiteral("\r\n×××来自10.0.0.9的信息太多，到目前已丢弃3条信息，"
                          "对方仍在异常频繁地发送，") +
               blame +
               QStringLiteral("×××\r\n×××来自10.0.0.10的信息太多，共丢弃了4条信息！"
                              "对方发送得异常频繁，") +
               blame +
               QStringLiteral("×××\r\n×××同时到达的信息太多，来不及接收，丢弃了17条信息！"
                              "丢弃的信息无法找回，如有要紧的信息，请联系对方重新发送。×××");
}

void TestCoreLinks::lossesAreTold()
{
    QFETCH(links::LossReport, report);
    QFETCH(QString, lines);
    QCOMPARE(testing::historyAddedBy(m_core->history, [&] { emit m_link->lossesReported(report); }),
             lines);
}

// The problem and its end are told one after the other, each with what it means for receiving. The
// holder is named by program, process number and user because all three are known.
void TestCoreLinks::portProblemNamesTheHolder()
{
    links::PortProblem problem;
    problem.port = 40027;
    problem.error = EADDRINUSE;
    problem.holderFound = true;
    problem.holderProgram = QStringLiteral("nc");
    problem.holderProcessId = 4242;
    problem.holderUser = QStringLiteral("li");
    QCOMPARE(testing::historyAddedBy(m_core->history,
                                     [&] {
                                         emit m_link->portProblem(problem);
                                         emit m_link->portOpened(40027);
                                     }),
             QStringLiteral("\r\n×××无法打开通信端口40027，将收不到别人发送给您的信息！"
                            "端口被程序“nc”（进程号4242，用户li）占用，请关闭这个程序。"
                            "本程序会不断重试，端口空出后自动开始接收。×××"
                            "\r\n★★★已打开通信端口40027，现在可以收到别人发送给您的信息了。★★★"));
    // Asked after the port was opened again: the answer stays true, for it concerns the start and
    // not the present state.
    QVERIFY(m_core->startedWithErrors());
}

// The own link gives no receipt, so the send is told as sent at once, and a refusal may still come
// afterwards. The core must then find the computer by the number of the send.
void TestCoreLinks::refusalAnswersItsOwnSend()
{
    const QString echo = testing::historyAddedBySend(*m_core, [&] {
        m_core->sendToTarget(QStringLiteral("10.0.0.8"), QStringLiteral("你好"),
                             QStringLiteral("李"));
    });
    QVERIFY2(echo.endsWith(QStringLiteral("★★★信息已发送到目标计算机。★★★")), qPrintable(echo));
    const links::OutgoingMessage& sent = m_link->sent().constLast();
    QCOMPARE(sent.to.address, QStringLiteral("10.0.0.8"));
    QCOMPARE(sent.body, QStringLiteral("你好"));
    QCOMPARE(sent.signature, QStringLiteral("李"));
    // The message carries the clock's time, and the history shows the same one, so both sides can
    // refer to a message by its time.
    QCOMPARE(sent.time, m_clock.wallTime());
    // The echo shows the time the header carries.
    QVERIFY(echo.contains(timeText(m_clock.wallTime())));

    links::SendReport report;
    report.outcome = links::SendOutcome::Refused;
    report.refusal = links::Refusal::Prohibited;
    // Another send's refusal names nobody; this send's names its computer, once.
    report.id = 1000;
    QCOMPARE(testing::historyAddedBy(m_core->history, [&] { m_link->reportLater(report); }),
             QString());
    // The link numbers its sends from 1, so the count of sends is the number of the latest one.
    // Written this way, it holds whatever other tests sent before.
    report.id = links::SendId(m_link->sent().size());
    const QString refused =
        QStringLiteral("\r\n×××计算机|10.0.0.8|的防火墙拒绝了信息，信息未被接收！"
                       "请对方在防火墙中允许UDP端口40027（例如 sudo ufw allow Ombrel）。×××");
    QCOMPARE(testing::historyAddedBy(m_core->history,
                                     [&] {
                                         m_link->reportLater(report);
                                         // The same refusal twice must give one line: once told,
                                         // the send is no longer open to reports.
                                         m_link->reportLater(report);
                                     }),
             refused);
}

// The text of such a message begins with its own words, so the core puts the separator, the sender
// and the time before it. The body, line breaks included, follows unchanged.
void TestCoreLinks::messageWithoutHeaderGetsOne()
{
    links::Message message;
    message.sender = {links::LinkKind::IpMessenger,
                      QStringLiteral("10.0.0.5"),
                      QStringLiteral("张三"),
                      QStringLiteral("pc-zhang"),
                      {}};
    message.text = QStringLiteral("开会了\r\n——张三");
    // Not the clock's time, so the test shows that the header takes its time from the message:
    // 10:11:12.
    message.receivedAt = QDateTime(QDate(2027, 1, 4), QTime(10, 11, 12));
    QCOMPARE(testing::historyAddedBy(m_core->history, [&] { m_link->receive(message); }),
             QStringLiteral("\r\n--------------------------------------------------------"
                            "\r\n|张三|于2027-01-04 10:11:12给您发送的信息：\r\n开会了\r\n——张三"));
}

QTEST_GUILESS_MAIN(TestCoreLinks)
#include "tst_core_links.moc"
