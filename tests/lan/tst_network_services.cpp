#include "lan/network_services.h"
#include "support/test_support.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

// Name lookups from the namespace's hosts file and real ICMP echo.
class TestNetworkServices : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void hostToAddress_data();
    void hostToAddress();
    void addressToHost_data();
    void addressToHost();
    void echoTest_data();
    void echoTest();
    void sweepAnswersLikeSingleProbes();
};

void TestNetworkServices::initTestCase()
{
    // Stands ahead of every test because echoTest() rewrites a kernel network setting.
    REQUIRE_OWN_NETWORK_NAMESPACE();
}

void TestNetworkServices::hostToAddress_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("address");
    QTest::newRow("own name") << "ombrel-test"
                              << "10.77.0.7";
    QTest::newRow("localhost") << "localhost"
                               << "127.0.0.1";
    QTest::newRow("dotted address") << "10.77.0.9"
                                    << "10.77.0.9";
    QTest::newRow("unknown") << "no-such-computer"
                             << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestNetworkServices::hostToAddress()
{
    QFETCH(QString, name);
    QFETCH(QString, address);
    QCOMPARE(platform::hostToAddress(name), address);
    // Checked again with each row; it must be the same name that the first row resolves.
    QCOMPARE(platform::getHostName(), QStringLiteral("ombrel-test"));
}

void TestNetworkServices::addressToHost_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("name");
    QTest::newRow("named") << "10.77.0.7"
                           << "ombrel-test";
    QTest::newRow("no name") << "10.77.0.99"
                             << "";
    // A host name is not resolved forward first, although this one has an address.
    QTest::newRow("not an address") << "ombrel-test"
                                    << "";
}

void TestNetworkServices::addressToHost()
{
    QFETCH(QString, address);
    QFETCH(QString, name);
    QCOMPARE(platform::addressToHost(address), name);
}

void TestNetworkServices::echoTest_data()
{
    QTest::addColumn<QString>("address");
    // False makes echoTest() shut ping sockets off before it probes.
    QTest::addColumn<bool>("pingSockets");
    QTest::addColumn<bool>("answers");
    QTest::newRow("loopback") << "127.0.0.1" << true << true;
    QTest::newRow("own address") << "10.77.0.7" << true << true;
    QTest::newRow("silent neighbour") << "10.77.0.99" << true << false;
    QTest::newRow("not an address") << "nowhere" << true << false;
    // Where unprivileged ping sockets are not allowed, the raw socket takes over.
    QTest::newRow("raw: loopback") << "127.0.0.1" << false << true;
    QTest::newRow("raw: own address") << "10.77.0.7" << false << true;
    QTest::newRow("raw: silent neighbour") << "10.77.0.99" << false << false;
}

void TestNetworkServices::echoTest()
{
    QFETCH(QString, address);
    QFETCH(bool, pingSockets);
    QFETCH(bool, answers);

    // The setting belongs to this test's own network namespace.
    const QString groupRangePath = QStringLiteral("/proc/sys/net/ipv4/ping_group_range");
    QFile groupRange(groupRangePath);
    QVERIFY(groupRange.open(QIODevice::ReadOnly));
    const QByteArray allowed = groupRange.readAll();
    // QFile buffers writes, so a value the kernel rejects may only show up as a failed flush.
    const auto setGroupRange = [&groupRangePath](const QByteArray& range) {
        QFile setting(groupRangePath);
        return setting.open(QIODevice::WriteOnly) && setting.write(range) == range.size() &&
               setting.flush();
    };
    // The lower bound is above the upper one, so the range holds no group and no process may open
    // a ping socket.
    if (!pingSockets)
        QVERIFY(setGroupRange("1 0\n"));
    // Keep the result and compare it only after the setting is restored: a failing QCOMPARE
    // returns at once and would leave ping sockets shut off for later rows.
    const int result = platform::echoTest(address, 50);
    QVERIFY(setGroupRange(allowed));

    // Only -1 means no answer; 0 counts as an answer.
    QCOMPARE(result != -1, answers);
}

void TestNetworkServices::sweepAnswersLikeSingleProbes()
{
    // Named and nameless, answering and silent, the broadcast address, and one address twice.
    const QStringList addresses{"10.77.0.1", "10.77.0.7",   "127.0.0.1", "10.77.0.99",
                                "10.77.0.7", "10.77.0.255", "127.0.0.2"};
    // Takes the two lookups as parameters so that single probes and sweep results go through the
    // same formatting. The name is asked only for an address that answered.
    const auto ask = [&](auto echoTest, auto addressToHost) {
        QStringList answers;
        for (const QString& address : addresses) {
            const bool answered = echoTest(address, 50) != -1;
            answers << address + (answered ? " answers " + addressToHost(address) : " silent");
        }
        return answers;
    };
    const auto askAlone = [&] { return ask(platform::echoTest, platform::addressToHost); };
    const QStringList expected{
        "10.77.0.1 silent",  "10.77.0.7 answers ombrel-test", "127.0.0.1 answers localhost",
        "10.77.0.99 silent", "10.77.0.7 answers ombrel-test", "10.77.0.255 silent",
        "127.0.0.2 answers "};
    QCOMPARE(askAlone(), expected);
    {
        // No start call follows, so construction alone has to set the sweep going. The block
        // destroys it before the last round of single probes.
        platform::ProbeSweep sweep(addresses, std::chrono::milliseconds(50),
                                   std::chrono::milliseconds(1000));
        QHash<QString, bool> answered;
        QHash<QString, QString> names;
        int reports = 0;
        connect(&sweep, &platform::ProbeSweep::probed, this,
                [&](const QString& address, bool answers) {
                    answered.insert(address, answers);
                    // The hash would hide a second report for the same address; this count does
                    // not.
                    ++reports;
                });
        connect(&sweep, &platform::ProbeSweep::named, this,
                [&](const QString& address, const QString& name) { names.insert(address, name); });
        const auto everyAnswerIn = [&] {
            for (const QString& address : addresses) {
                if (!answered.contains(address) ||
                    (answered.value(address) && !names.contains(address)))
                    return false;
            }
            return true;
        };
        QTRY_VERIFY(everyAnswerIn());
        // Replays the collected results in the single-probe convention, 0 for answered and -1 for
        // silent.
        QCOMPARE(ask([&](const QString& address, int) { return answered.value(address) ? 0 : -1; },
                     [&](const QString& address) { return names.value(address); }),
                 expected);
        // Once for each address, the one listed twice too.
        QCOMPARE(reports, 6);
    }
    QCOMPARE(askAlone(), expected);
}

QTEST_GUILESS_MAIN(TestNetworkServices)
#include "tst_network_services.moc"
