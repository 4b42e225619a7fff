#include "lan/peer_names.h"
#include "support/nmbd_answers.h"
#include "support/test_support.h"

#include <QDir>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>

#include <functional>
#include <memory>

// The name queries against stand-in services on loopback addresses: real sockets, the
// answers nmbd gives, and the ways a LAN misbehaves (silence, nobody listening, stray
// answers). tests/lan/test_peer_names.py asks a real avahi-daemon and nmbd.
class TestPeerNames : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void answers_data();
    void answers();
    void destroyedContextDropsQuery();
    void answerMayDestroyContext();

  private:
    std::vector<std::unique_ptr<QUdpSocket>> m_services;
};

namespace {

// Where the stand-ins listen. Nothing at all listens on kNobodyThere.
const QString kNetbiosOnly = QStringLiteral("127.0.0.2");
const QString kSilent = QStringLiteral("127.0.0.3");
const QString kMdnsAmongStrays = QStringLiteral("127.0.0.4");
const QString kNetbiosBroadcast = QStringLiteral("127.0.0.5");
const QString kNobodyThere = QStringLiteral("127.0.0.6");

using Replies = std::function<QList<QByteArray>(const QByteArray& request)>;

quint16 idOf(const QByteArray& request)
{
    return quint16(quint8(request[0]) << 8 | quint8(request[1]));
}

QByteArray number16(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

QByteArray dnsName(const QByteArray& dotted)
{
    QByteArray wire;
    for (const QByteArray& label : dotted.split('.'))
        wire += char(label.size()) + label;
    return wire + '\0';
}

// An mDNS responder's answer to `request` (a PTR query) naming `target`.
QByteArray ptrAnswer(QByteArray request, const QByteArray& target)
{
    request[2] = char(0x84); // a response, authoritative
    request[3] = 0;
    request[7] = 1; // one answer record
    return request + QByteArray::fromHex("c00c000c00010000000a") +
           number16(dnsName(target).size()) + dnsName(target);
}

// Answers with our id that are not ours to take: for another id, for another question.
QList<QByteArray> strayAnswers(const QByteArray& request)
{
    QByteArray otherQuestion = request;
    otherQuestion[13] = '9'; // 9.0.0.127.in-addr.arpa
    return {testing::withTransactionId(ptrAnswer(request, "wrong-id.local"), idOf(request) + 1),
            ptrAnswer(otherQuestion, "other-question.local")};
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

void TestPeerNames::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    const auto serve = [this](const QString& address, quint16 port, Replies replies) {
        auto socket = std::make_unique<QUdpSocket>();
        QVERIFY2(socket->bind(QHostAddress(address), port), qPrintable(socket->errorString()));
        QUdpSocket* raw = socket.get();
        connect(raw, &QUdpSocket::readyRead, raw, [raw, replies] {
            while (raw->hasPendingDatagrams()) {
                const QNetworkDatagram request = raw->receiveDatagram();
                for (const QByteArray& reply : replies(request.data()))
                    raw->writeDatagram(reply, request.senderAddress(),
                                       quint16(request.senderPort()));
            }
        });
        m_services.push_back(std::move(socket));
    };
    serve(kNetbiosOnly, 137, [](const QByteArray& request) {
        return QList{testing::withTransactionId(testing::kNmbdNodeStatus, idOf(request))};
    });
    // Read and never answered; the kernel says nothing either.
    serve(kSilent, 5353, [](const QByteArray&) { return QList<QByteArray>{}; });
    serve(kSilent, 137, [](const QByteArray&) { return QList<QByteArray>{}; });
    serve(kMdnsAmongStrays, 5353, [](const QByteArray& request) {
        return strayAnswers(request) << ptrAnswer(request, "pc-b.local");
    });
    serve(kNetbiosBroadcast, 137, [](const QByteArray& request) {
        return QList{testing::withTransactionId(testing::kNmbdNameQuery, idOf(request))};
    });
}

void TestPeerNames::answers_data()
{
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("broadcast");
    QTest::addColumn<QString>("answer");
    QTest::newRow("mDNS refused, NetBIOS answers") << true << kNetbiosOnly << ""
                                                   << "WINBOX";
    QTest::newRow("mDNS answer after strays") << true << kMdnsAmongStrays << ""
                                              << "pc-b.local";
    QTest::newRow("both silent") << true << kSilent << ""
                                 << "";
    QTest::newRow("both refused") << true << kNobodyThere << ""
                                  << "";
    QTest::newRow("not an address") << true << "ombrel-test"
                                    << ""
                                    << "";
    QTest::newRow("NetBIOS name") << false << "winbox" << kNetbiosBroadcast << "10.78.0.13";
    QTest::newRow("NetBIOS name, no subnet") << false << "WINBOX"
                                             << ""
                                             << "";
    QTest::newRow("NetBIOS name, silent subnet") << false << "WINBOX" << kSilent << "";
    QTest::newRow("NetBIOS name, other name") << false << "OTHERBOX" << kNetbiosBroadcast << "";
    QTest::newRow("mDNS name nobody has") << false << "nobody.local" << kNetbiosBroadcast << "";
    QTest::newRow("neither kind of name") << false << "pc.example" << kNetbiosBroadcast << "";
}

void TestPeerNames::answers()
{
    QFETCH(bool, reverse);
    QFETCH(QString, asked);
    QFETCH(QString, broadcast);
    QFETCH(QString, answer);
    QObject context;
    bool asking = true;
    QStringList answers;
    const auto done = [&](const QString& found) {
        QVERIFY2(!asking, "answered from inside the call");
        answers.append(found);
    };
    if (reverse)
        platform::askPeerName(asked, &context, done);
    else
        platform::askPeerAddress(asked, broadcast, QString(), &context, done);
    asking = false;
    // Every query ends on its own; the limit only keeps a broken one from hanging the run.
    QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 10000);
    QCOMPARE(answers.front(), answer);
}

void TestPeerNames::destroyedContextDropsQuery()
{
    const int before = openDescriptors();
    bool answered = false;
    auto context = std::make_unique<QObject>();
    platform::askPeerName(kSilent, context.get(), [&](const QString&) { answered = true; });
    QCOMPARE(openDescriptors(), before + 1);
    context.reset();
    QCOMPARE(openDescriptors(), before);
    // Past the time both steps would have waited.
    QTest::qWait(int(3 * platform::kPeerNameStepWait.count()));
    QVERIFY(!answered);
}

void TestPeerNames::answerMayDestroyContext()
{
    auto* context = new QObject;
    QString answer;
    platform::askPeerName(kNetbiosOnly, context, [&](const QString& found) {
        answer = found;
        delete context;
    });
    QTRY_COMPARE_WITH_TIMEOUT(answer, QStringLiteral("WINBOX"), 10000);
}

QTEST_GUILESS_MAIN(TestPeerNames)
#include "tst_peer_names.moc"
