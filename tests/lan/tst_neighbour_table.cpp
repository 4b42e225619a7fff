#include "lan/neighbour_table.h"
#include "support/test_support.h"

#include <QHostAddress>
#include <QProcess>
#include <QTest>
#include <QUdpSocket>

#include <thread>

using namespace std::chrono_literals;

// The kernel's real neighbour table: a computer in a namespace of its own behind a veth
// pair, and an address nobody holds.
class TestNeighbourTable : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void answeredSinceIsListed();
    void earlierAnswerIsNot();
    void unknownInterface();

  private:
    void send(const char* address);
    QString m_computer = QStringLiteral("neighbour-%1").arg(QCoreApplication::applicationPid());
    std::chrono::steady_clock::time_point m_firstAnswerAfter;
};

namespace {

void run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    QVERIFY(process.waitForFinished());
    QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
}

// The link reports its carrier and the kernel has it up (in namespace `ns`, or this one).
bool linkUp(const QString& ns, const QString& device)
{
    QProcess process;
    process.start("ip", (ns.isEmpty() ? QStringList() : QStringList{"-n", ns}) +
                            QStringList{"-o", "link", "show", "dev", device});
    if (!process.waitForFinished())
        return false;
    const QByteArray line = process.readAllStandardOutput();
    return line.contains(",LOWER_UP") && line.contains(" state UP ");
}

quint32 ip(const char* dotted)
{
    return QHostAddress(QString::fromLatin1(dotted)).toIPv4Address();
}

} // namespace

void TestNeighbourTable::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    const QString ns = m_computer;
    run("ip", {"netns", "add", ns});
    run("ip", {"link", "add", "nb0", "type", "veth", "peer", "name", "nb1", "netns", ns});
    run("ip", {"addr", "add", "10.79.0.1/24", "dev", "nb0"});
    run("ip", {"link", "set", "nb0", "up"});
    run("ip", {"-n", ns, "addr", "add", "10.79.0.2/24", "dev", "nb1"});
    run("ip", {"-n", ns, "link", "set", "nb1", "up"});
    // The kernel turns a link's carrier and queue on a little after it is set up and drops
    // what is sent before then, the first test's neighbour questions among it.
    QTRY_VERIFY2_WITH_TIMEOUT(linkUp({}, "nb0") && linkUp(ns, "nb1"),
                              "the veth pair nb0/nb1 to come up", 10000);
}

void TestNeighbourTable::cleanupTestCase()
{
    QProcess::execute("ip", {"netns", "delete", m_computer});
    QProcess::execute("ip", {"link", "delete", "nb0"});
}

void TestNeighbourTable::send(const char* address)
{
    QUdpSocket socket;
    socket.writeDatagram("x", QHostAddress(QString::fromLatin1(address)), 9);
}

void TestNeighbourTable::answeredSinceIsListed()
{
    const auto since = std::chrono::steady_clock::now();
    // Any datagram makes the kernel ask who has the address; one computer answers.
    send("10.79.0.2");
    send("10.79.0.3");
    QTRY_COMPARE(platform::neighboursConfirmedSince(QStringLiteral("nb0"), since),
                 QList<quint32>{ip("10.79.0.2")});
    // Still asking about 10.79.0.3 (INCOMPLETE), and later given up (FAILED): never listed.
    QTest::qWait(3500);
    QCOMPARE(platform::neighboursConfirmedSince(QStringLiteral("nb0"), since),
             QList<quint32>{ip("10.79.0.2")});
}

void TestNeighbourTable::earlierAnswerIsNot()
{
    send("10.79.0.2");
    std::this_thread::sleep_for(50ms);
    // The kernel still holds 10.79.0.2 as reachable, but from an answer before this moment.
    const auto since = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(100ms);
    QCOMPARE(platform::neighboursConfirmedSince(QStringLiteral("nb0"), since), QList<quint32>());
}

void TestNeighbourTable::unknownInterface()
{
    QCOMPARE(platform::neighboursConfirmedSince(QStringLiteral("nosuch0"),
                                                std::chrono::steady_clock::time_point()),
             QList<quint32>());
}

QTEST_GUILESS_MAIN(TestNeighbourTable)
#include "tst_neighbour_table.moc"
