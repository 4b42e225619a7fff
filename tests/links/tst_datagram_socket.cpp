#include "links/ombrel/datagram_socket.h"
#include "support/test_support.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

using links::ombrel::DatagramSocket;

// The link's UDP socket on port 40027, real datagrams on loopback: its reader thread, the
// queue between the threads, the kernel's drops and the ICMP refusals.
class TestDatagramSocket : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void datagramRoundTrip();
    void burstWhileBusyIsKept();
    void signalsDoNotStopReceiving();
    void lostSocketIsReported();
    void kernelDropsAreCounted();
    void sendersTakeTurns();
    void refusalsAreReportedAndNoDatagramIsLost();
};

void TestDatagramSocket::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
}

void TestDatagramSocket::datagramRoundTrip()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QSignalSpy arrived(&endpoint, &DatagramSocket::datagramArrived);

    QVERIFY(endpoint.sendDatagram(1, QStringLiteral("127.0.0.1"), 40027, "\x96\x7C\xDF\x5C|"));
    QVERIFY(arrived.wait());
    QCOMPARE(arrived.takeFirst(),
             (QVariantList{QByteArray("\x96\x7C\xDF\x5C|"), QStringLiteral("127.0.0.1")}));

    // A datagram from a stranger's port and address arrives just the same.
    QUdpSocket peer;
    QVERIFY(peer.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    peer.writeDatagram(QByteArray("x"), QHostAddress::LocalHost, 40027);
    QVERIFY(arrived.wait());
    QCOMPARE(arrived.takeFirst(), (QVariantList{QByteArray("x"), QStringLiteral("127.0.0.2")}));

    QVERIFY(!endpoint.sendDatagram(2, QStringLiteral("not an address"), 40027, "x"));
}

void TestDatagramSocket::burstWhileBusyIsKept()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QList<QByteArray> received;
    connect(&endpoint, &DatagramSocket::datagramArrived, this,
            [&](const QByteArray& bytes) { received.append(bytes); });

    // The GUI thread sends a megabyte and sleeps without serving a single event, far more
    // than a stock kernel buffers for an unread socket. Ten at a time, well within that
    // buffer: the reader keeps up even on two busy cores, where it runs now and then.
    constexpr int kCount = 2000;
    QUdpSocket peer;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray payload = QByteArray::number(i).leftJustified(500, '.');
        QCOMPARE(peer.writeDatagram(payload, QHostAddress::LocalHost, 40027), payload.size());
        if (i % 10 == 9)
            QThread::msleep(1);
    }
    QThread::msleep(200);
    QVERIFY(received.isEmpty());

    QTRY_COMPARE(received.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(received.at(i).left(received.at(i).indexOf('.')), QByteArray::number(i));
}

void TestDatagramSocket::signalsDoNotStopReceiving()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QSignalSpy arrived(&endpoint, &DatagramSocket::datagramArrived);
    QSignalSpy stopped(&endpoint, &DatagramSocket::receivingStopped);

    // A handled signal, sent to every thread of the process: it interrupts the reader's wait.
    struct sigaction handled = {};
    handled.sa_handler = [](int) {};
    QCOMPARE(sigaction(SIGUSR1, &handled, nullptr), 0);
    QUdpSocket peer;
    for (int round = 0; round < 5; ++round) {
        DIR* tasks = opendir("/proc/self/task");
        QVERIFY(tasks);
        while (const dirent* task = readdir(tasks)) {
            if (task->d_name[0] != '.')
                syscall(SYS_tgkill, getpid(), atoi(task->d_name), SIGUSR1);
        }
        closedir(tasks);
        const QByteArray payload = QByteArray::number(round);
        peer.writeDatagram(payload, QHostAddress::LocalHost, 40027);
        QVERIFY(arrived.wait());
        QCOMPARE(arrived.takeFirst().constFirst().toByteArray(), payload);
    }
    // A thread the load kept from running may still have its signal pending: ignored, not fatal.
    signal(SIGUSR1, SIG_IGN);
    QCOMPARE(stopped.count(), 0);
}

void TestDatagramSocket::lostSocketIsReported()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QSignalSpy stopped(&endpoint, &DatagramSocket::receivingStopped);

    QVERIFY(testing::replaceUdpSocketOfPort(40027));
    // Wakes the reader, which waits on the socket it had.
    QUdpSocket peer;
    peer.writeDatagram(QByteArray("x"), QHostAddress::LocalHost, 40027);
    QVERIFY(stopped.wait());
}

// Datagrams the kernel drops at the socket (its buffer full while the reader waited for a
// core) are counted and told when their burst is over, after what got through, also when
// nothing comes after them. A socket filter that drops what starts with "D" stands in for
// the full buffer: the kernel counts both alike.
void TestDatagramSocket::kernelDropsAreCounted()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QList<QVariant> events;
    connect(&endpoint, &DatagramSocket::lossesReported, this, [&](const links::LossReport& report) {
        QVERIFY(report.senders.isEmpty());
        events.append(report.dropped);
    });
    connect(&endpoint, &DatagramSocket::datagramArrived, this,
            [&](const QByteArray& bytes) { events.append(bytes); });

    const int socket = testing::udpSocketOfPort(40027);
    QVERIFY(socket >= 0);
    sock_filter dropFirstByteD[] = {
        BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 8), // the first byte after the UDP header
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 'D', 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
    };
    const sock_fprog filter = {std::size(dropFirstByteD), dropFirstByteD};
    QCOMPARE(setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter), 0);

    QUdpSocket peer;
    const auto send = [&peer](std::initializer_list<const char*> payloads) {
        for (const char* payload : payloads)
            peer.writeDatagram(QByteArray(payload), QHostAddress::LocalHost, 40027);
    };
    send({"D1", "D2", "D3", "a", "b"});
    QTRY_COMPARE(events, (QList<QVariant>{QByteArray("a"), QByteArray("b"), qint64(3)}));
    events.clear();
    send({"D4", "c"});
    QTRY_COMPARE(events, (QList<QVariant>{QByteArray("c"), qint64(1)}));
    events.clear();
    send({"e", "D5", "D6"});
    QTRY_COMPARE(events, (QList<QVariant>{QByteArray("e"), qint64(2)}));
}

// A stranger's flood does not hold back a colleague's message: senders take turns.
void TestDatagramSocket::sendersTakeTurns()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QStringList senders;
    connect(&endpoint, &DatagramSocket::datagramArrived, this,
            [&](const QByteArray&, const QString& sender) { senders.append(sender); });
    const QString stranger = QStringLiteral("127.0.0.2");
    const QString colleague = QStringLiteral("127.0.0.3");
    QUdpSocket strangerSocket;
    QUdpSocket colleagueSocket;
    QVERIFY(strangerSocket.bind(QHostAddress(stranger), 0));
    QVERIFY(colleagueSocket.bind(QHostAddress(colleague), 0));
    constexpr int kFlood = 3000;
    for (int i = 0; i < kFlood; ++i) {
        strangerSocket.writeDatagram(QByteArray(1000, 's'), QHostAddress::LocalHost, 40027);
        if (i % 100 == 99)
            QThread::msleep(1);
    }
    colleagueSocket.writeDatagram(QByteArray("c"), QHostAddress::LocalHost, 40027);
    // Everything waits in the queue: this thread has served no event yet, and the reader has
    // emptied the socket (it may need a while on a loaded machine).
    const int socket = testing::udpSocketOfPort(40027);
    QVERIFY(socket >= 0);
    const auto waitingInSocket = [socket] {
        uint32_t memory[SK_MEMINFO_VARS] = {};
        socklen_t size = sizeof memory;
        getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &size);
        return memory[SK_MEMINFO_RMEM_ALLOC];
    };
    for (int i = 0; i < 200 && waitingInSocket() > 0; ++i)
        QThread::msleep(50);
    QThread::msleep(300);

    QTRY_VERIFY(senders.contains(colleague));
    QVERIFY2(senders.indexOf(colleague) < 100,
             qPrintable(QString::number(senders.indexOf(colleague))));
    QTRY_VERIFY(senders.count(stranger) > kFlood / 2);
}

void TestDatagramSocket::refusalsAreReportedAndNoDatagramIsLost()
{
    DatagramSocket endpoint;
    QVERIFY(endpoint.open(40027));
    QList<QByteArray> received;
    connect(&endpoint, &DatagramSocket::datagramArrived, this,
            [&](const QByteArray& bytes) { received.append(bytes); });
    QList<links::SendId> refused;
    connect(&endpoint, &DatagramSocket::sendRefused, this,
            [&](links::SendId id, links::Refusal refusal) {
                QCOMPARE(refusal, links::Refusal::NotListening);
                refused.append(id);
            });

    // Sends to a port where nothing listens, among datagrams that arrive: every error
    // comes back while datagrams wait, and none of them goes missing.
    constexpr int kCount = 200;
    constexpr int kRefusedSends = 10;
    QList<links::SendId> sent;
    QUdpSocket peer;
    for (int i = 0; i < kCount; ++i) {
        const QByteArray payload = QByteArray::number(i);
        QCOMPARE(peer.writeDatagram(payload, QHostAddress::LocalHost, 40027), payload.size());
        if (i % (kCount / kRefusedSends) == 0) {
            sent.append(sent.size() + 1);
            QVERIFY(endpoint.sendDatagram(sent.last(), QStringLiteral("127.0.0.1"), 40028, "x"));
        }
    }
    // Then refusals in a row, as a broadcast to computers where nothing listens meets them:
    // each send still goes out while the errors of those before it are being read. (In all
    // fewer than the kernel's burst of ICMP errors, which it limits even on loopback.)
    constexpr int kSendsInARow = 30;
    for (int i = 0; i < kSendsInARow; ++i) {
        sent.append(sent.size() + 1);
        QVERIFY2(endpoint.sendDatagram(sent.last(), QStringLiteral("127.0.0.1"), 40028, "y"),
                 qPrintable(QString::number(i)));
    }
    QTRY_COMPARE(received.size(), kCount);
    for (int i = 0; i < kCount; ++i)
        QCOMPARE(received.at(i), QByteArray::number(i));
    // Each send's own refusal, in the order they were sent.
    QTRY_COMPARE(refused, sent);
}

QTEST_GUILESS_MAIN(TestDatagramSocket)
#include "tst_datagram_socket.moc"
