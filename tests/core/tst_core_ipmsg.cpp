// The core with an IP Messenger link beside its own, both without sockets: sends to a
// computer that runs such a messenger go by that link and end with its receipt or an error
// naming the computer; arrivals are shown under nick and host name; a broadcast tells who
// confirmed; the port's problem says what it costs.
#include "core/core.h"
#include "support/loopback_link.h"
#include "support/test_support.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

// Lets this enum be a table column in sendEndsWithTheReceipt_data() and be read back by QFETCH;
// both go through Qt's metatype system.
Q_DECLARE_METATYPE(links::SendOutcome)

namespace {

const QString kZhang = QStringLiteral("10.77.0.20");

// The peer that init() announces. Each call builds an equal value, so a test can compare a
// message's receiver with zhang() or pass it to a report. The core shows this peer as nick and
// host name, "张三 (pc-zhang)", and takes the nick, that pair or the address as a target.
links::Peer zhang()
{
    return {links::LinkKind::IpMessenger, kZhang, QStringLiteral("张三"),
            QStringLiteral("pc-zhang"), QStringLiteral("研发部")};
}

// Each row as "ADDRESS NAME RECEIVER".
QStringList rows(const QList<ListedComputer>& listed)
{
    QStringList shown;
    // Indexed by the numeric value of Receiver, so the order must follow the enum: IpMessenger has
    // to be 2. An enumerator added to Receiver needs its name here too, or the index runs past the
    // array.
    const char* const receivers[] = {"Unknown", "ThisProgram", "IpMessenger"};
    for (const ListedComputer& computer : listed)
        shown << computer.address + u' ' + computer.name + u' ' +
                     QLatin1String(receivers[int(computer.receiver)]);
    return shown;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and again for each row of a
// _data function. So each row has new links with nothing sent yet, and the number of a send starts
// from 1 again, which the reports written below rely on.
class TestCoreIpmsg : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void sendEndsWithTheReceipt_data();
    void sendEndsWithTheReceipt();
    void tooLongForThePeer();
    void arrivalNamesNickAndHost();
    void anotherCopyGoesByItsOwnProtocol();
    void broadcastTellsWhoConfirmed();
    void portProblemSaysWhatItCosts();
    void listedByPresence();
    void announcedStayListedThroughARefresh();
    void receivesOfferedFiles_data();
    void receivesOfferedFiles();
    void floodOfOffersKeepsTheLatest();
    void cancelledWhileItComes_data();
    void cancelledWhileItComes();
    void sendsFiles();
    void refusesFiles_data();
    void refusesFiles();

  private:
    // One clock for both links and the core. It is not made anew between tests. Arrivals are
    // stamped from it, and arrivalNamesNickAndHost() expects it to read 2027-01-04 09:30:00.
    links::ManualClock m_clock;
    // Both links belong to the core once init() has handed them over. These pointers only look
    // into them, and are valid from init() until cleanup() deletes the core.
    testing::LoopbackLink* m_own = nullptr;
    testing::LoopbackLink* m_ipmsg = nullptr;
    Core* m_core = nullptr;
};

void TestCoreIpmsg::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    auto own = std::make_unique<testing::LoopbackLink>(links::LinkKind::Ombrel, m_clock);
    auto ipmsg = std::make_unique<testing::LoopbackLink>(links::LinkKind::IpMessenger, m_clock);
    // Taken before the moves below, which leave both unique_ptrs empty.
    m_own = own.get();
    m_ipmsg = ipmsg.get();
    m_core = new Core(std::move(own), m_clock, this, std::move(ipmsg));
    testing::startCore(*m_core);
    QVERIFY(m_ipmsg->isReceiving());
    // The link has no network to hear from, so the test emits its signal in its place. 张三 is
    // therefore known, and listed, when each test begins.
    emit m_ipmsg->peerAnnounced(zhang());
}

void TestCoreIpmsg::cleanup()
{
    delete m_core;
    // Qt Test calls cleanup() even after an init() that stopped early. With the pointer null the
    // delete then does nothing, where a stale one would be deleted twice.
    m_core = nullptr;
}

// Each row sends to the same peer under another way of naming it. The line told at the end repeats
// the target as it was typed, so "after" differs in the name as well as in the outcome.
void TestCoreIpmsg::sendEndsWithTheReceipt_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<links::SendOutcome>("report");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("after");

    // Two enums are called SendOutcome: the one in links is what a link reports, the one in Core
    // is what sendEnded carries. The rows pair them, Delivered with Sent and NoReceipt with
    // Failed.
    const int sent = int(Core::SendOutcome::Sent);
    const int failed = int(Core::SendOutcome::Failed);
    QTest::newRow("by nick, confirmed")
        << QStringLiteral("张三") << links::SendOutcome::Delivered << sent
        << QStringLiteral("\r\n★★★信息已送达计算机|张三|。★★★");
    QTest::newRow("by nick and host, confirmed")
        << QStringLiteral("张三 (pc-zhang)") << links::SendOutcome::Delivered << sent
        << QStringLiteral("\r\n★★★信息已送达计算机|张三 (pc-zhang)|。★★★");
    // A missing receipt counts as a failure, though the message may have arrived; the line says
    // only that it was not confirmed. It names the address, for that was the target, and not the
    // nick.
    QTest::newRow("by address, no receipt")
        << kZhang << links::SendOutcome::NoReceipt << failed
        << QStringLiteral("\r\n×××计算机|10.77.0.20|没有确认收到信息，对方可能没有收到！"
                          "对方的信息程序可能已经退出，或对方已关机、断网；请稍后重新发送。×××");
}

// Goes through a send in two stages: first the echo, with the message handed to the link, then the
// link's report, which adds the closing line and ends the send.
void TestCoreIpmsg::sendEndsWithTheReceipt()
{
    QFETCH(QString, target);
    QFETCH(links::SendOutcome, report);
    QSignalSpy ended(m_core, &Core::sendEnded);
    // historyAddedBy() runs the lambda and returns the text that the history gained by it, so
    // earlier lines do not matter to the comparison.
    const QString echo = testing::historyAddedBy(m_core->history, [&] {
        m_core->sendToTarget(target, QStringLiteral("你好"), QStringLiteral("小李"));
        // A failing QTRY_COMPARE returns from the lambda only, not from the test function. It also
        // runs the event loop while it waits for the message to reach the link.
        QTRY_COMPARE(m_ipmsg->sent().size(), 1);
    });
    // The echo at once; nothing said of its fate until the receipt or its absence.
    QVERIFY2(
        echo.endsWith(QStringLiteral("发送给|") + target + QStringLiteral("|的信息：\r\n你好")),
        qPrintable(echo));
    // The peer's kind decides on one link; the message must not go out by both.
    QVERIFY(m_own->sent().isEmpty());
    QCOMPARE(ended.size(), 0);
    const links::OutgoingMessage& message = m_ipmsg->sent().constFirst();
    QCOMPARE(message.to, zhang());
    QCOMPARE(message.body, QStringLiteral("你好"));
    QCOMPARE(message.signature, QStringLiteral("小李"));

    // A report for another send changes nothing.
    const QString after = testing::historyAddedBy(m_core->history, [&] {
        m_ipmsg->reportLater({99, zhang(), links::SendOutcome::Delivered, {}, {}});
        // Number 1 is the send above, the first on this link, while 99 belongs to none. If the
        // core matched reports by computer instead of by number, the report for 99 would end the
        // send too, and the count below or the text would be wrong.
        m_ipmsg->reportLater({1, zhang(), report, {}, {}});
    });
    // QTEST fetches the column "after" itself and compares it with the value, so no QFETCH is
    // needed for it.
    QTEST(after, "after");
    QCOMPARE(ended.size(), 1);
    QFETCH(int, outcome);
    QCOMPARE(int(ended[0][0].value<Core::SendOutcome>()), outcome);
}

void TestCoreIpmsg::tooLongForThePeer()
{
    // One less than the size that the refusal tells, 3000, so the message misses the limit by the
    // smallest step.
    m_ipmsg->setMostBytes(2999);
    QSignalSpy ended(m_core, &Core::sendEnded);
    const QString lines = testing::historyAddedBy(m_core->history, [&] {
        m_core->sendToTarget(QStringLiteral("张三"), QString(3000, u'长'), QString());
        QTRY_COMPARE(ended.size(), 1);
    });
    // The core refuses before it hands anything to the link. The send still ends with one
    // sendEnded, as Refused and not as Failed, so whoever waits for its end is not left waiting.
    QVERIFY(m_ipmsg->sent().isEmpty());
    QVERIFY2(lines.contains(QStringLiteral("×××信息太长，无法发送给|张三|：共3000字节，IP Messenger"
                                           "（飞秋、iptux等）的一条信息最多2999字节（UTF-8）！")),
             qPrintable(lines));
    QCOMPARE(int(ended[0][0].value<Core::SendOutcome>()), int(Core::SendOutcome::Refused));
}

// Follows an arrival into the history and then back out as a reply: the name shown for the sender
// becomes the target, and that name must lead to the sender's address again.
void TestCoreIpmsg::arrivalNamesNickAndHost()
{
    QSignalSpy target(m_core, &Core::targetChanged);
    links::Message message;
    message.sender = zhang();
    message.text = QStringLiteral("在吗\r\n第二行");
    // The line's time is taken from here, not from the real clock, so the expected text can hold a
    // fixed time.
    message.receivedAt = m_clock.wallTime();
    const QString shown =
        testing::historyAddedBy(m_core->history, [&] { emit m_ipmsg->messageReceived(message); });
    QVERIFY2(shown.endsWith(QStringLiteral("|张三 (pc-zhang)|于2027-01-04 09:30:00给您发送的信息："
                                           "\r\n在吗\r\n第二行")),
             qPrintable(shown));
    // An arrival sets the target once, to the same text as the history shows, so it can be given
    // to sendToTarget() as it stands.
    QCOMPARE(target.size(), 1);
    QCOMPARE(target[0][0].toString(), QStringLiteral("张三 (pc-zhang)"));
    // The reply goes back by the same protocol, to the sender's address.
    m_core->sendToTarget(QStringLiteral("张三 (pc-zhang)"), QStringLiteral("收到"), QString());
    QTRY_COMPARE(m_ipmsg->sent().size(), 1);
    QCOMPARE(m_ipmsg->sent().constFirst().to.address, kZhang);

    // A sender that never announced itself is answered the same way.
    message.sender = {links::LinkKind::IpMessenger,
                      QStringLiteral("10.77.0.21"),
                      QStringLiteral("wang"),
                      QStringLiteral("WIN-FEIQ"),
                      {}};
    // No peerAnnounced came for this sender. The core must have kept the address from the message
    // itself, or the name "wang (WIN-FEIQ)" would lead nowhere.
    emit m_ipmsg->messageReceived(message);
    m_core->sendToTarget(QStringLiteral("wang (WIN-FEIQ)"), QStringLiteral("好"), QString());
    QTRY_COMPARE(m_ipmsg->sent().size(), 2);
    QCOMPARE(m_ipmsg->sent().constLast().to.address, QStringLiteral("10.77.0.21"));
}

// Checks which link carries a message when the IP Messenger link knows the address but the peer is
// a copy of this program, and when the peer has gone.
void TestCoreIpmsg::anotherCopyGoesByItsOwnProtocol()
{
    // Its entry on 2425 names it as this program: the own link carries the message.
    emit m_ipmsg->peerAnnounced({links::LinkKind::Ombrel,
                                 QStringLiteral("10.77.0.22"),
                                 QStringLiteral("pc-other"),
                                 QStringLiteral("pc-other"),
                                 {}});
    m_core->sendToTarget(QStringLiteral("10.77.0.22"), QStringLiteral("你好"), QString());
    QTRY_COMPARE(m_own->sent().size(), 1);
    QVERIFY(m_ipmsg->sent().isEmpty());
    // An IP Messenger peer that left is no longer reached by that protocol.
    emit m_ipmsg->peerLeft(zhang());
    // Without an IP Messenger peer at an address, the own link is the fallback. Its count goes
    // from 1 to 2 here, while the other link still has sent nothing.
    m_core->sendToTarget(kZhang, QStringLiteral("你好"), QString());
    QTRY_COMPARE(m_own->sent().size(), 2);
    QVERIFY(m_ipmsg->sent().isEmpty());
}

// One broadcast is split over both links, yet is told as one line. Only the computers reached by
// the IP Messenger link can confirm, so the lines that follow speak of those alone.
void TestCoreIpmsg::broadcastTellsWhoConfirmed()
{
    const links::Peer li{links::LinkKind::IpMessenger,
                         QStringLiteral("10.77.0.23"),
                         QStringLiteral("李四"),
                         QStringLiteral("pc-li"),
                         {}};
    emit m_ipmsg->peerAnnounced(li);
    const QString sent = testing::historyAddedBy(m_core->history, [&] {
        m_core->broadcastMessage(QStringLiteral("开会"), QString(),
                                 {{QStringLiteral("pc-zhang"), kZhang},
                                  {QStringLiteral("pc-li"), li.address},
                                  {QStringLiteral("pc-own"), QStringLiteral("10.77.0.24")}});
    });
    // The names are those given with the broadcast, host names here, and not the nicks under which
    // the peers were announced.
    QCOMPARE(sent, QStringLiteral("\r\n★★★广播消息被发送到下列计算机：|pc-zhang|pc-li|pc-own|★★★"));
    QCOMPARE(m_ipmsg->sent().size(), 2);
    QCOMPARE(m_own->sent().size(), 1);
    const QString told = testing::historyAddedBy(m_core->history, [&] {
        // Numbers 1 and 2 follow the order of the computers in the broadcast. Each one ends up in
        // the line for its own outcome, and pc-own in neither.
        m_ipmsg->reportLater({1, zhang(), links::SendOutcome::Delivered, {}, {}});
        m_ipmsg->reportLater({2, li, links::SendOutcome::NoReceipt, {}, {}});
    });
    QCOMPARE(told,
             QStringLiteral("\r\n★★★下列使用IP Messenger的计算机确认收到了广播消息：|pc-zhang|★★★"
                            "\r\n×××下列使用IP Messenger的计算机没有确认收到广播消息，对方可能没有"
                            "收到：|pc-li|请稍后向它们单独发送。×××"));
}

// The same problem is told in different words for the two ports of the IP Messenger link: without
// the UDP port no messages pass between the two kinds of program, without the TCP port only the
// sending of files stops.
void TestCoreIpmsg::portProblemSaysWhatItCosts()
{
    links::PortProblem problem;
    problem.port = 2425;
    problem.error = EADDRINUSE;
    problem.holderFound = true;
    problem.holderProgram = QStringLiteral("iptux");
    problem.holderProcessId = 4242;
    problem.holderUser = QStringLiteral("li");
    QCOMPARE(
        testing::historyAddedBy(m_core->history, [&] { emit m_ipmsg->portProblem(problem); }),
        QStringLiteral("\r\n×××无法打开通信端口2425，暂时不能与使用IP Messenger（飞秋、iptux等）"
                       "的计算机互发信息，本程序之间的信息照常收发！端口被程序“iptux”（进程号"
                       "4242，用户li）占用，请关闭这个程序。本程序会不断重试，端口空出后自动开始"
                       "接收。×××"));
    // The TCP port, which files are fetched from.
    problem.tcp = true;
    // With process number 0 the line names the user alone, although holderProgram still says
    // "iptux". It then gives a command that finds the program, with the port of the problem, 2425,
    // filled in.
    problem.holderProcessId = 0;
    QCOMPARE(
        testing::historyAddedBy(m_core->history, [&] { emit m_ipmsg->portProblem(problem); }),
        QStringLiteral("\r\n×××无法打开TCP端口2425，暂时不能向使用IP Messenger（飞秋、iptux等）"
                       "的计算机发送文件，信息照常收发！端口被用户li的一个程序占用，请该用户关闭它"
                       "（管理员可以用命令 sudo ss -tlpn 'sport = :2425' 查出是哪个程序）。"
                       "本程序会不断重试，端口空出后自动开始提供文件。×××"));
    // The good news also has wording of its own for TCP: it speaks of sending files, not of
    // receiving messages.
    QCOMPARE(testing::historyAddedBy(m_core->history, [&] { emit m_ipmsg->tcpPortOpened(2425); }),
             QStringLiteral("\r\n★★★已打开TCP端口2425，现在可以向使用IP Messenger（飞秋、iptux等）"
                            "的计算机发送文件了。★★★"));
}

// Checks the row numbers that the signals carry as well as the list, because a front end that
// applies the signals to its own rows would go wrong with a number that is off by one.
void TestCoreIpmsg::listedByPresence()
{
    // The spies are made after init(), so the insertion of 张三 is not among their counts.
    QSignalSpy inserted(m_core, &Core::computerInserted);
    QSignalSpy changed(m_core, &Core::computerChanged);
    QSignalSpy removed(m_core, &Core::computerRemoved);
    // Rows in address order: 张三 (10.77.0.20) was listed when init() announced him.
    const links::Peer li{links::LinkKind::IpMessenger,
                         QStringLiteral("10.77.0.5"),
                         QStringLiteral("李四"),
                         QStringLiteral("pc-li"),
                         {}};
    emit m_ipmsg->peerAnnounced(li);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted[0][0].toString(), QStringLiteral("李四 (pc-li)"));
    QCOMPARE(inserted[0][1].toString(), li.address);
    QCOMPARE(inserted[0][2].toInt(), 0);
    QCOMPARE(inserted[0][3].value<Receiver>(), Receiver::IpMessenger);
    // A new nick changes the row; a copy of this program is listed by the scan alone.
    emit m_ipmsg->peerAnnounced({li.link, li.address, QStringLiteral("小李"), li.hostName, {}});
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toString(), QStringLiteral("小李 (pc-li)"));
    QCOMPARE(changed[0][2].toInt(), 0);
    emit m_ipmsg->peerAnnounced({links::LinkKind::Ombrel,
                                 QStringLiteral("10.77.0.30"),
                                 QStringLiteral("pc-other"),
                                 QStringLiteral("pc-other"),
                                 {}});
    QCOMPARE(inserted.size(), 1);
    // Gone, with no row of the scan's to fall back to.
    emit m_ipmsg->peerLeft(zhang());
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed[0][0].toInt(), 1);
    QCOMPARE(rows(m_core->listedComputers()),
             QStringList{QStringLiteral("10.77.0.5 小李 (pc-li) IpMessenger")});
}

// The list is the core's: peers who answered the start's entry are not dropped by the first
// refresh while it scans, the scan's own finds go between them in address order, and a new
// nick or an exit during or after the scan changes the list the front ends read.
void TestCoreIpmsg::announcedStayListedThroughARefresh()
{
    const links::Peer wang{links::LinkKind::IpMessenger,
                           QStringLiteral("10.77.0.30"),
                           QStringLiteral("王五"),
                           QStringLiteral("pc-wang"),
                           {}};
    emit m_ipmsg->peerAnnounced(wang);
    // Made before the refresh starts, so that a list that settles early is not missed.
    QSignalSpy settled(m_core, &Core::computerListSettled);
    m_core->refreshComputerList();
    // The checks that follow mean something only while the scan is running. If it were over by
    // now, they would not show that the peers stay listed during it.
    QVERIFY(m_core->state.refreshInProgress);
    const QStringList announced{QStringLiteral("10.77.0.20 张三 (pc-zhang) IpMessenger"),
                                QStringLiteral("10.77.0.30 王五 (pc-wang) IpMessenger")};
    // Read at once, with no wait in between: starting a refresh must not empty the list, not even
    // for a moment.
    QCOMPARE(rows(m_core->listedComputers()), announced);
    // The nick changes in the middle of the scan. The list that settles must show 老王, not the 王五
    // known when the refresh began.
    emit m_ipmsg->peerAnnounced(
        {wang.link, wang.address, QStringLiteral("老王"), wang.hostName, {}});
    QVERIFY2(settled.wait(20000), "the scan settled within 20 s");
    // This computer, 10.77.0.7 in the test's namespace, comes before them.
    const QString own = QStringLiteral("10.77.0.7 ombrel-test ThisProgram");
    // What the scan found is merged with the peers by address, .7 before .20 before .30, and the
    // peers keep IpMessenger as their receiver.
    QCOMPARE(rows(m_core->listedComputers()),
             (QStringList{own, announced.at(0),
                          QStringLiteral("10.77.0.30 老王 (pc-wang) IpMessenger")}));
    // The scan did not find 张三 itself, so his row goes at once, without another refresh.
    emit m_ipmsg->peerLeft(zhang());
    QCOMPARE(rows(m_core->listedComputers()),
             (QStringList{own, QStringLiteral("10.77.0.30 老王 (pc-wang) IpMessenger")}));
}

void TestCoreIpmsg::receivesOfferedFiles_data()
{
    // How many bytes the sender writes before it closes. The offer names 3,000,000 in both rows,
    // so a smaller number makes a transfer that is cut short.
    QTest::addColumn<qsizetype>("served"); // of the 3,000,000 bytes offered
    QTest::addColumn<QString>("line");

    // FOLDER stands for the temporary directory, whose path is known only when the test runs;
    // receivesOfferedFiles() puts it in.
    QTest::newRow("whole") << qsizetype(3000000)
                           << QStringLiteral(
                                  "★★★已收到文件|季度报告.pdf|，保存在FOLDER/季度报告.pdf。★★★");
    QTest::newRow("cut short")
        << qsizetype(1000000)
        << QStringLiteral("×××未能收到文件|季度报告.pdf|：对方在发送 3000000 字节中的 1000000 "
                          "字节后关闭了连接，文件没有收完。×××");
}

// Takes a file from the offer to the disk over a real TCP connection on this computer. The test
// plays the sender: it waits for the request, writes the row's share of the content and closes.
void TestCoreIpmsg::receivesOfferedFiles()
{
    QFETCH(qsizetype, served);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The link is told to fetch from this port of the local host, whatever address the offering
    // peer has.
    m_ipmsg->serveFilesFrom(server.serverPort());
    const QByteArray content = QByteArray(3000000, 'x') + "end";
    // Collects the requests of all connections. A second fetch would add its own line and fail the
    // comparison with the single request below.
    QByteArray asked;
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* sender = server.nextPendingConnection();
        // sender is captured by value, since the variable is gone when data arrives; the rest are
        // locals of the test, which outlive the waiting. As the context object it also ends the
        // connection when the socket is destroyed.
        connect(sender, &QTcpSocket::readyRead, sender, [&, sender] {
            asked += sender->readAll();
            // TCP may deliver the request in pieces. It is complete only with its line end, and
            // answering before that would answer more than once.
            if (!asked.endsWith('\n'))
                return;
            sender->write(content.first(served));
            // Closes only after the bytes already written have gone out, so the receiver gets
            // exactly the row's number and then the end of the connection.
            sender->disconnectFromHost();
        });
    });
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    // A message with a file and a folder: a line for each, and each can be taken.
    links::Message message;
    message.sender = zhang();
    message.text = QStringLiteral("请看附件");
    message.receivedAt = m_clock.wallTime();
    // The request must carry this number in hexadecimal: 1799000000 is 6b3a8fc0.
    message.offerNumber = 1799000000;
    message.files = {{7, QStringLiteral("季度报告.pdf"), 3000000, 0, false},
                     {8, QStringLiteral("照片"), 0, 0, true}};
    QSignalSpy offered(m_core, &Core::fileOffered);
    const QString lines =
        testing::historyAddedBy(m_core->history, [&] { m_ipmsg->receive(message); });
    // The size is told in units of 1024 × 1024 bytes: 3,000,000 / 1,048,576 is 2.86, shown as 2.9
    // MB. The folder was offered with size 0, and its line gives no size.
    QVERIFY2(lines.endsWith(QStringLiteral(
                 "请看附件\r\n★★★|张三 (pc-zhang)|发来文件|季度报告.pdf|（2.9 MB），可以点击"
                 "“接收文件”保存。★★★\r\n★★★|张三 (pc-zhang)|发来文件夹|照片|，可以点击"
                 "“接收文件”保存。★★★")),
             qPrintable(lines));
    // One signal for each file of the message, in the message's order. Its first argument is the
    // number by which the core knows the offer from then on; it is not the file's number in the
    // message, 7 or 8.
    QCOMPARE(offered.size(), 2);
    const int offer = offered[0][0].toInt();
    QCOMPARE(offered[0][1].toString(), QStringLiteral("季度报告.pdf"));
    QCOMPARE(offered[0][2].value<quint64>(), quint64(3000000));

    QSignalSpy progress(m_core, &Core::fileProgress);
    QSignalSpy ended(m_core, &Core::fileReceiveEnded);
    const QString after = testing::historyAddedBy(m_core->history, [&] {
        m_core->receiveFile(offer, folder.path());
        m_core->receiveFile(offer, folder.path()); // a second click while it runs: no second fetch
        // Longer than the default 5 s, for megabytes have to pass through real sockets.
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    });
    // One request line, though receiveFile() was called twice. It holds the sender's address, the
    // offer number in hexadecimal and the file's number in the message, 7.
    QCOMPARE(asked, QByteArray("10.77.0.20:6b3a8fc0:7:0\n"));
    QFETCH(QString, line);
    QCOMPARE(after, QStringLiteral("\r\n") + line.replace(QStringLiteral("FOLDER"), folder.path()));
    const bool whole = served == 3000000;
    QCOMPARE(ended[0][1].toBool(), whole);
    // After a cut the folder is empty: the 1,000,000 bytes that came are not left behind as if
    // they were the file.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files),
             whole ? QStringList{QStringLiteral("季度报告.pdf")} : QStringList{});
    if (whole) {
        QFile saved(folder.path() + QStringLiteral("/季度报告.pdf"));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), content.first(3000000));
        // The last progress told is the full size, so a progress bar ends full.
        QCOMPARE(progress.constLast()[1].value<quint64>(), quint64(3000000));
    }
    // An offer outlives its fetch, whether that succeeded or not. The numbers run on, so the
    // folder is offer + 1, and a number not given out yields null.
    QVERIFY(m_core->fileOffer(offer) != nullptr);
    QVERIFY(m_core->fileOffer(offer + 1)->file.folder);
    QCOMPARE(m_core->fileOffer(offer + 2), nullptr);
}

// A sender offering file after file: the latest offers are kept, the oldest let go, and
// one being received stays to its end.
void TestCoreIpmsg::floodOfOffersKeepsTheLatest()
{
    QTcpServer server; // accepts, and sends nothing until the test ends
    QVERIFY(server.listen(QHostAddress::LocalHost));
    m_ipmsg->serveFilesFrom(server.serverPort());
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QSignalSpy offered(m_core, &Core::fileOffered);
    links::Message message;
    message.sender = zhang();
    message.receivedAt = m_clock.wallTime();
    // Offers one file named after n and returns the core's number for it. It reads the last
    // fileOffered directly after receive(), so the core has to announce the offer before receive()
    // returns.
    const auto offer = [&](int n) {
        message.offerNumber = quint64(n);
        message.files = {{1, QStringLiteral("f%1").arg(n), 10, 0, false}};
        m_ipmsg->receive(message);
        return offered.constLast()[0].toInt();
    };
    const int first = offer(0);
    QVERIFY(m_core->receiveFile(first, folder.path()));
    QVERIFY(!m_core->receiveFile(first, folder.path())); // not twice at once
    // The oldest offer that nobody is fetching, and so the first that may be dropped.
    const int second = offer(1);
    int last = second;
    // With n = 0 and 1 above, this makes Core::kMostFileOffers + 10 offers in all, ten more than
    // are kept. The last has n = kMostFileOffers + 9, the number checked at the end.
    for (int n = 2; n < Core::kMostFileOffers + 10; ++n)
        last = offer(n);
    // The oldest of all, but its fetch is still open, as the server never answers. Dropping goes
    // by age among the offers that are not being fetched.
    QVERIFY(m_core->fileOffer(first) != nullptr); // being received
    QCOMPARE(m_core->fileOffer(second), nullptr);
    QCOMPARE(m_core->fileOffer(last)->file.name,
             QStringLiteral("f%1").arg(Core::kMostFileOffers + 9));
    QCOMPARE(m_core->fileOffer(last)->offerNumber, quint64(Core::kMostFileOffers + 9));
}

void TestCoreIpmsg::cancelledWhileItComes_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("file") << false;
    QTest::newRow("folder") << true;
}

// The user cancels a file (or folder) whose sender sent part of it and then fell silent:
// the connection closes, nothing of it stays on the disk, the history says so, and the
// offer can be taken again; a second cancel does nothing.
void TestCoreIpmsg::cancelledWhileItComes()
{
    QFETCH(bool, folder);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    m_ipmsg->serveFilesFrom(server.serverPort());
    // One socket for each connection, so its size tells how many fetches were begun.
    QList<QTcpSocket*> senders;
    // The test's side never closes a connection while it waits, so a disconnect seen there was
    // caused by the cancel.
    int closedByUs = 0;
    // Part of the file, or a folder holding part of a file: then silence.
    const auto header = [](const QByteArray& rest) {
        // An entry's header begins with its own length in four hexadecimal digits, and the length
        // counts those four too. ":album:0:2:" has 11 characters, plus 4 is 15, which gives
        // "000f:album:0:2:".
        return QByteArray::number(rest.size() + 4, 16).rightJustified(4, '0') + rest;
    };
    // A folder comes as a stream of entries: the header of the directory (type 2), then the header
    // of a.jpg (type 1) with its size f4240, which is 1,000,000, then the data. A single file
    // comes as bare data. Either way only 300,000 bytes follow, so the fetch cannot finish.
    const QByteArray part =
        (folder ? header(":album:0:2:") + header(":a.jpg:f4240:1:") : QByteArray()) +
        QByteArray(300000, 'x');
    connect(&server, &QTcpServer::newConnection, this, [&] {
        QTcpSocket* sender = server.nextPendingConnection();
        senders.append(sender);
        connect(sender, &QTcpSocket::disconnected, this, [&] { ++closedByUs; });
        connect(sender, &QTcpSocket::readyRead, sender, [&, sender] {
            if (sender->readAll().endsWith('\n'))
                sender->write(part);
        });
    });
    QTemporaryDir saveTo;
    QVERIFY(saveTo.isValid());
    links::Message message;
    message.sender = zhang();
    message.receivedAt = m_clock.wallTime();
    message.offerNumber = 1799000000;
    message.files = {{7, QStringLiteral("相册"), 1000000, 0, folder}};
    QSignalSpy offered(m_core, &Core::fileOffered);
    m_ipmsg->receive(message);
    const int offer = offered.constLast()[0].toInt();

    QSignalSpy ended(m_core, &Core::fileReceiveEnded);
    // cancelFileReceive() returns true only if it stopped something, so a front end can tell a
    // cancel from a click that came too late.
    QVERIFY(!m_core->cancelFileReceive(offer)); // not being received
    QVERIFY(m_core->receiveFile(offer, saveTo.path()));
    // Until what the sender wrote has come.
    QSignalSpy progress(m_core, &Core::fileProgress);
    // The cancel must find something to remove, or the empty directory checked below would prove
    // nothing. The folder is saved under the name in the offer, 相册, and not under the "album" of
    // the stream.
    if (folder)
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saveTo.path() + QStringLiteral("/相册/a.jpg")),
                                 5000);
    else
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 5000);
    const QString lines = testing::historyAddedBy(m_core->history, [&] {
        QVERIFY(m_core->cancelFileReceive(offer));
        // Checked without running the event loop in between: the receive has ended when
        // cancelFileReceive() returns.
        QCOMPARE(ended.size(), 1);
        QVERIFY(!m_core->cancelFileReceive(offer));
    });
    QCOMPARE(lines, QStringLiteral("\r\n★★★已取消接收文件|相册|，收到的部分已删除。★★★"));
    QCOMPARE(ended[0][0].toInt(), offer);
    QCOMPARE(ended[0][1].toBool(), false);
    // Lists directories as well as files, so even an empty 相册 left behind would be noticed.
    QCOMPARE(QDir(saveTo.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    // The other end learns of the closing only through the event loop, so this has to be waited
    // for, unlike the checks above.
    QTRY_COMPARE_WITH_TIMEOUT(closedByUs, 1, 5000);
    // Nothing more comes of it, not even when its silence would have run out.
    QTest::qWait(1500);
    QCOMPARE(ended.size(), 1);
    // Taken again: a new fetch, which the sender now completes.
    QVERIFY(m_core->fileOffer(offer) != nullptr);
    QVERIFY(m_core->receiveFile(offer, saveTo.path()));
    // A second socket shows that a new fetch was begun. The test waits for the connection only,
    // not for that fetch to end.
    QTRY_COMPARE_WITH_TIMEOUT(senders.size(), 2, 5000);
}

// Follows a send with two attachments to its end. The message and each file end separately: the
// receipt ends the message with sendEnded, while each file stays on offer until its own report
// ends it with fileSendEnded.
void TestCoreIpmsg::sendsFiles()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("季度报告.txt"));
    const QString photos = folder.filePath(QStringLiteral("照片"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("12345");
    out.close();
    QVERIFY(QDir().mkdir(photos));
    QSignalSpy ended(m_core, &Core::sendEnded);
    QSignalSpy fileEnded(m_core, &Core::fileSendEnded);
    // Files may go without a text.
    const QString sent = testing::historyAddedBy(m_core->history, [&] {
        m_core->sendToTarget(QStringLiteral("张三"), QString(), QStringLiteral("小李"),
                             {file, photos});
        QTRY_COMPARE(m_ipmsg->sent().size(), 1);
    });
    // The link gets the paths as they were given and in that order; the history shows only the
    // last part of each.
    QCOMPARE(m_ipmsg->sent().constFirst().attachments, QStringList({file, photos}));
    QVERIFY2(sent.endsWith(QStringLiteral(
                 "发送给|张三|的信息：\r\n\r\n"
                 "★★★已向|张三|提供文件|季度报告.txt|（5字节），对方取走后会在这里告知。★★★\r\n"
                 "★★★已向|张三|提供文件夹|照片|，对方取走后会在这里告知。★★★")),
             qPrintable(sent));
    QCOMPARE(testing::historyAddedBy(
                 m_core->history,
                 [&] {
                     m_ipmsg->reportLater({1, zhang(), links::SendOutcome::Delivered, {}, {}});
                 }),
             QStringLiteral("\r\n★★★信息已送达计算机|张三|。★★★"));
    // The receipt ends the message although neither file has been fetched yet.
    QCOMPARE(ended.size(), 1);

    using Outcome = links::FileSendReport::Outcome;
    // Lets the link report on one file of send 1 and returns what the history says of it. The path
    // tells which of the send's files is meant.
    const auto reported = [&](const QString& path, Outcome outcome, const QString& reason) {
        return testing::historyAddedBy(m_core->history, [&] {
            emit m_ipmsg->fileSendReported({1, zhang(), path, outcome, reason});
        });
    };
    QCOMPARE(reported(file, Outcome::Fetched, {}),
             QStringLiteral("\r\n★★★|张三|已取走文件|季度报告.txt|。★★★"));
    QCOMPARE(fileEnded.size(), 1);
    QCOMPARE(fileEnded[0], QVariantList({file, true}));
    // A fetch that broke off leaves the offer open.
    QCOMPARE(reported(photos, Outcome::BrokenOff, QStringLiteral("对方关闭了连接，文件夹没有传完")),
             QStringLiteral("\r\n×××|张三|没有取完|照片|：对方关闭了连接，文件夹没有传完。"
                            "对方可以重新接收。×××"));
    // Still 1: BrokenOff adds a line but is not an end, as the peer may fetch again. Only Fetched
    // and Ended are final, with true and false.
    QCOMPARE(fileEnded.size(), 1);
    QCOMPARE(
        reported(photos, Outcome::Ended, QStringLiteral("对方10分钟内没有取走，已不再提供")),
        QStringLiteral("\r\n×××|照片|没有发送给|张三|：对方10分钟内没有取走，已不再提供。×××"));
    QCOMPARE(fileEnded.size(), 2);
    QCOMPARE(fileEnded[1], QVariantList({photos, false}));
    // The send's files are all told: what else comes of it is no one's.
    QCOMPARE(reported(file, Outcome::Fetched, {}), QString());
    QCOMPARE(fileEnded.size(), 2);
}

// Three rows are refused by the core before the link is asked, and the last fails in the link.
// That difference is the one between Refused and Failed.
void TestCoreIpmsg::refusesFiles_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("attachments");
    QTest::addColumn<QString>("linkFailure");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("lines");

    const QString file = QStringLiteral("FOLDER/a.txt");
    const int refused = int(Core::SendOutcome::Refused);
    // No IP Messenger peer is announced at this address, so the message would go by the own link,
    // which carries no files. The text is held back too instead of going without its file.
    QTest::newRow("a computer that runs this program only")
        << QStringLiteral("10.77.0.30") << QStringList{file} << QString() << refused
        << QStringLiteral("\r\n×××无法向|10.77.0.30|发送文件：只有使用IP Messenger（飞秋、iptux等）"
                          "的计算机能接收文件，本程序之间的信息（UDP端口40027）无法附带文件。"
                          "信息未发送！×××");
    QTest::newRow("a file that is not there")
        << QStringLiteral("张三") << QStringList{QStringLiteral("FOLDER/none.txt")} << QString()
        << refused << QStringLiteral("\r\n×××找不到要发送的文件|FOLDER/none.txt|，信息未发送！×××");
    // The same existing file over and over: the count of paths is what matters, and none of them
    // is missing, so only the limit can refuse. The limit is 10, as the line says, so 11 are
    // given.
    QTest::newRow("more files than a message offers")
        << QStringLiteral("张三") << QStringList(Core::kMostAttachments + 1, file) << QString()
        << refused
        << QStringLiteral("\r\n×××一条信息最多附带10个文件或文件夹，信息未发送！"
                          "请把文件放进一个文件夹，再附带这个文件夹。×××");
    // The reason in the line is the link's own sentence, put in by the core after the name of the
    // target.
    QTest::newRow("the link cannot serve them")
        << QStringLiteral("张三") << QStringList{file}
        << QStringLiteral("本机的TCP端口2425被另一个程序占用，对方无法来取文件")
        << int(Core::SendOutcome::Failed)
        << QStringLiteral("\r\n×××信息和文件没有发送给|张三|：本机的TCP端口2425被另一个程序占用，"
                          "对方无法来取文件！×××");
}

void TestCoreIpmsg::refusesFiles()
{
    QFETCH(QStringList, attachments);
    QFETCH(QString, linkFailure);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // An empty file is enough. It has to exist so that only the row about a missing file is
    // refused for that reason.
    QFile out(folder.filePath(QStringLiteral("a.txt")));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.close();
    for (QString& path : attachments)
        path.replace(QStringLiteral("FOLDER"), folder.path());
    // Only the last row sets a failure; in the others the link would accept the send if it got
    // that far.
    if (!linkFailure.isEmpty())
        m_ipmsg->failSendsWith(linkFailure);
    QSignalSpy ended(m_core, &Core::sendEnded);
    QFETCH(QString, target);
    const QString lines = testing::historyAddedBy(m_core->history, [&] {
        m_core->sendToTarget(target, QStringLiteral("看文件"), QString(), attachments);
        QTRY_COMPARE(ended.size(), 1);
    });
    // Puts FOLDER back in place of the real path, the reverse of the replacement above. It works
    // on a copy because replace() changes the string it is called on.
    QTEST(QString(lines).replace(folder.path(), QStringLiteral("FOLDER")), "lines");
    QTEST(int(ended[0][0].value<Core::SendOutcome>()), "outcome");
    // No row may fall back to the own link, which would deliver the text without its files.
    QVERIFY(m_own->sent().isEmpty());
}

// Runs without a display, on a QCoreApplication, whose event loop the sockets, the timers and the
// QTRY macros need.
QTEST_GUILESS_MAIN(TestCoreIpmsg)
#include "tst_core_ipmsg.moc"
