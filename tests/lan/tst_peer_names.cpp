#include "lan/peer_names.h"
#include "support/nmbd_answers.h"
#include "support/test_support.h"

#include <QDir>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTest>
#include <QTimer>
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
// Broadcasts answered by several computers for one name, as a stranger racing nmbd does.
const QString kRacingBroadcast = QStringLiteral("127.0.0.7");
const QString kCrowdedBroadcast = QStringLiteral("127.0.0.8");
const QString kMultihomedBroadcast = QStringLiteral("127.0.0.9");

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

// nmbd's answer to `request` (a name query for WINBOX) moved to 10.78.0.`host`.
QByteArray nameQueryAnswer(const QByteArray& request, int host)
{
    QByteArray answer = testing::withTransactionId(testing::kNmbdNameQuery, idOf(request));
    answer.back() = char(host);
    return answer;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

} // namespace

void TestPeerNames::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    // `lateReplies` come half an address question's wait after `replies`.
    const auto serve = [this](const QString& address, quint16 port, Replies replies,
                              Replies lateReplies = {}) {
        auto socket = std::make_unique<QUdpSocket>();
        QVERIFY2(socket->bind(QHostAddress(address), port), qPrintable(socket->errorString()));
        QUdpSocket* raw = socket.get();
        connect(raw, &QUdpSocket::readyRead, raw, [raw, replies, lateReplies] {
            while (raw->hasPendingDatagrams()) {
                const QNetworkDatagram request = raw->receiveDatagram();
                const auto answer = [raw, request](const Replies& from) {
                    for (const QByteArray& reply : from(request.data()))
                        raw->writeDatagram(reply, request.senderAddress(),
                                           quint16(request.senderPort()));
                };
                answer(replies);
                if (lateReplies)
                    QTimer::singleShot(platform::kPeerAddressWait / 2, raw,
                                       [answer, lateReplies] { answer(lateReplies); });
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
    // nmbd, a stray for another query, a stranger, nmbd once more; and a second stranger
    // half the wait later.
    serve(
        kRacingBroadcast, 137,
        [](const QByteArray& request) {
            return QList{
                nameQueryAnswer(request, 13),
                testing::withTransactionId(nameQueryAnswer(request, 99), idOf(request) + 1),
                nameQueryAnswer(request, 31), nameQueryAnswer(request, 13)};
        },
        [](const QByteArray& request) { return QList{nameQueryAnswer(request, 32)}; });
    serve(kCrowdedBroadcast, 137, [](const QByteArray& request) {
        QList<QByteArray> claims;
        for (int host = 100; host < 140; ++host)
            claims << nameQueryAnswer(request, host);
        return claims;
    });
    // One computer whose answer lists two addresses of its own.
    serve(kMultihomedBroadcast, 137, [](const QByteArray& request) {
        QByteArray answer = testing::withTransactionId(testing::kNmbdNameQuery, idOf(request));
        answer[answer.size() - 7] = 12; // the record's data: two address entries
        return QList{answer + QByteArray::fromHex("00000a4e000e")};
    });
}

void TestPeerNames::answers_data()
{
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("broadcast");
    // A name ("" for none), or the addresses of a name.
    QTest::addColumn<QStringList>("answer");
    QTest::newRow("mDNS refused, NetBIOS answers")
        << true << kNetbiosOnly << "" << QStringList{"WINBOX"};
    QTest::newRow("mDNS answer after strays")
        << true << kMdnsAmongStrays << "" << QStringList{"pc-b.local"};
    QTest::newRow("both silent") << true << kSilent << "" << QStringList{""};
    QTest::newRow("both refused") << true << kNobodyThere << "" << QStringList{""};
    QTest::newRow("not an address") << true << "ombrel-test"
                                    << "" << QStringList{""};
    QTest::newRow("NetBIOS name") << false << "winbox" << kNetbiosBroadcast
                                  << QStringList{"10.78.0.13"};
    QTest::newRow("NetBIOS name, no subnet") << false << "WINBOX"
                                             << "" << QStringList();
    QTest::newRow("NetBIOS name, silent subnet") << false << "WINBOX" << kSilent << QStringList();
    QTest::newRow("NetBIOS name, other name")
        << false << "OTHERBOX" << kNetbiosBroadcast << QStringList();
    QTest::newRow("mDNS name nobody has")
        << false << "nobody.local" << kNetbiosBroadcast << QStringList();
    QTest::newRow("neither kind of name")
        << false << "pc.example" << kNetbiosBroadcast << QStringList();
    // Every computer that answers within the wait, each once, a late one too.
    QTest::newRow("NetBIOS name, several claim it")
        << false << "WINBOX" << kRacingBroadcast
        << QStringList{"10.78.0.13", "10.78.0.31", "10.78.0.32"};
    QTest::newRow("NetBIOS name, a crowd claims it")
        << false << "WINBOX" << kCrowdedBroadcast
        << QStringList{"10.78.0.100", "10.78.0.101", "10.78.0.102", "10.78.0.103",
                       "10.78.0.104", "10.78.0.105", "10.78.0.106", "10.78.0.107",
                       "10.78.0.108", "10.78.0.109", "10.78.0.110", "10.78.0.111",
                       "10.78.0.112", "10.78.0.113", "10.78.0.114", "10.78.0.115"};
    QTest::newRow("NetBIOS name, one computer with two addresses")
        << false << "WINBOX" << kMultihomedBroadcast << QStringList{"10.78.0.13"};
}

void TestPeerNames::answers()
{
    QFETCH(bool, reverse);
    QFETCH(QString, asked);
    QFETCH(QString, broadcast);
    QFETCH(QStringList, answer);
    QObject context;
    bool asking = true;
    QList<QStringList> answers;
    const auto done = [&](const QStringList& found) {
        QVERIFY2(!asking, "answered from inside the call");
        answers.append(found);
    };
    if (reverse)
        platform::askPeerName(asked, &context, [&](const QString& name) { done({name}); });
    else
        platform::askPeerAddress(asked, {QString(), 0, 0, QHostAddress(broadcast).toIPv4Address()},
                                 &context, done);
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
