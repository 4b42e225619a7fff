// The pieces of the program's own link whose decisions depend on time or on what they hold,
// driven through tables of moments with a manual clock: who may send how much, who takes
// turns, which refusal answers which send, when losses are told.
#include "links/ombrel/fair_queue.h"
#include "links/ombrel/loss_tally.h"
#include "links/ombrel/refusal_matcher.h"
#include "links/ombrel/sender_allowances.h"

#include <QTest>

using namespace std::chrono_literals;
using links::Clock;
using links::ombrel::FairQueue;
using links::ombrel::LossTally;
using links::ombrel::RefusalMatcher;
using links::ombrel::SenderAllowances;

namespace {

// Datagrams a sender sends at a moment: `count` of `bytes` each.
struct Sending
{
    int atMs;
    quint32 sender;
    qsizetype bytes;
    int count;
};

// Datagrams thrown away from `fromMs` to `toMs`, one batch each `everyMs`: of `sender`, or of
// no sender (0) when `count` of them went at once (the kernel's drops).
struct Losing
{
    quint32 sender;
    int fromMs;
    int toMs;
    int everyMs;
    int count = 1;
};

Clock::Instant at(int ms)
{
    return Clock::Instant(std::chrono::milliseconds(ms));
}

} // namespace

Q_DECLARE_METATYPE(QList<Sending>)
Q_DECLARE_METATYPE(QList<Losing>)

class TestOmbrelPieces : public QObject
{
    Q_OBJECT

  private slots:
    void allowance_data();
    void allowance();
    void sendersTakeTurns();
    void queueCountsWhatItHolds();
    void refusalAnswersOneSend_data();
    void refusalAnswersOneSend();
    void lossesAreTold_data();
    void lossesAreTold();
};

void TestOmbrelPieces::allowance_data()
{
    QTest::addColumn<QList<Sending>>("sendings");
    // How many of each sending are kept.
    QTest::addColumn<QList<int>>("kept");
    QTest::newRow("a burst of 20,000 messages, not one more")
        << QList<Sending>{{0, 1, 10, 20000}, {0, 1, 10, 5}} << QList<int>{20000, 0};
    QTest::newRow("then 1,000 a second")
        << QList<Sending>{{0, 1, 10, 20000}, {1000, 1, 10, 1500}, {1500, 1, 10, 600}}
        << QList<int>{20000, 1000, 500};
    QTest::newRow("16 MiB at once, then 1 MiB a second")
        << QList<Sending>{{0, 1, 65536, 300}, {2000, 1, 65536, 40}} << QList<int>{256, 32};
    QTest::newRow("refilled to the burst, no further")
        << QList<Sending>{{0, 1, 10, 20000}, {60000, 1, 10, 25000}} << QList<int>{20000, 20000};
    QTest::newRow("each sender has its own")
        << QList<Sending>{{0, 1, 10, 20001}, {0, 2, 10, 3}, {0, 1, 10, 1}}
        << QList<int>{20000, 3, 0};
    QTest::newRow("a datagram larger than what is left is refused, a small one is not")
        << QList<Sending>{{0, 1, 65507, 256}, {0, 1, 65507, 1}, {0, 1, 100, 1}}
        << QList<int>{256, 0, 1};
}

void TestOmbrelPieces::allowance()
{
    QFETCH(QList<Sending>, sendings);
    QFETCH(QList<int>, kept);
    SenderAllowances allowances;
    QList<int> keptNow;
    for (const Sending& sending : sendings) {
        int count = 0;
        for (int i = 0; i < sending.count; ++i)
            count += allowances.take(sending.sender, sending.bytes, at(sending.atMs));
        keptNow << count;
    }
    QCOMPARE(keptNow, kept);
}

void TestOmbrelPieces::sendersTakeTurns()
{
    FairQueue queue;
    const auto push = [&queue](quint32 sender, const char* text) {
        QVERIFY(queue.push({QByteArray(text), sender}));
    };
    for (const char* text : {"s1", "s2", "s3", "s4", "s5"})
        push(7, text);
    push(8, "c1");
    push(9, "d1");
    push(8, "c2");
    std::vector<FairQueue::Datagram> slice;
    queue.take(slice, 6, 1 << 20);
    QStringList order;
    for (const FairQueue::Datagram& datagram : slice)
        order << QString::fromLatin1(datagram.bytes);
    // One of each sender in turn, each sender's own in the order they came.
    QCOMPARE(order, QStringList({"s1", "c1", "d1", "s2", "c2", "s3"}));
    slice.clear();
    // A slice ends at its bytes too, after the datagram that reaches them.
    queue.take(slice, 6, 1);
    QCOMPARE(slice.size(), size_t(1));
    QCOMPARE(slice.front().bytes, QByteArray("s4"));
}

void TestOmbrelPieces::queueCountsWhatItHolds()
{
    // Fifty senders of the longest datagrams: the queue keeps no more than its limit, each
    // datagram counted with its own buffer, and gives it all back as they are taken.
    FairQueue queue;
    const QByteArray longest(65507, 'x');
    int kept = 0;
    int refused = 0;
    for (int round = 0; round < 40; ++round) {
        for (quint32 sender = 1; sender <= 50; ++sender)
            (queue.push({longest, sender}) ? kept : refused) += 1;
    }
    QVERIFY(refused > 0);
    QVERIFY(queue.heldBytes() <= FairQueue::kMostBytes);
    QCOMPARE(queue.heldBytes(), kept * (longest.size() + FairQueue::kDatagramOverhead) +
                                    50 * FairQueue::kSenderOverhead);
    std::vector<FairQueue::Datagram> taken;
    while (!queue.empty()) {
        std::vector<FairQueue::Datagram> slice;
        queue.take(slice, 64, 1 << 20);
        std::move(slice.begin(), slice.end(), std::back_inserter(taken));
    }
    QCOMPARE(int(taken.size()), kept);
    QCOMPARE(queue.heldBytes(), 0);
}

void TestOmbrelPieces::refusalAnswersOneSend_data()
{
    QTest::addColumn<int>("sentBytes");
    QTest::addColumn<int>("quotedBytes");
    QTest::addColumn<bool>("quoteAltered");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("matches");
    QTest::newRow("short datagram quoted whole")
        << 40 << 40 << false << quint16(40027) << 1 << true;
    QTest::newRow("long datagram, its first 256 bytes")
        << 3000 << 256 << false << quint16(40027) << 1 << true;
    QTest::newRow("long datagram, as much as a kernel quotes")
        << 3000 << 520 << false << quint16(40027) << 1 << true;
    QTest::newRow("too little of it quoted: anyone could make that up")
        << 3000 << 100 << false << quint16(40027) << 1 << false;
    QTest::newRow("other bytes") << 40 << 40 << true << quint16(40027) << 1 << false;
    QTest::newRow("another port") << 40 << 40 << false << quint16(40028) << 1 << false;
    QTest::newRow("just within the window") << 40 << 40 << false << quint16(40027) << 4999 << true;
    QTest::newRow("after the window") << 40 << 40 << false << quint16(40027) << 5001 << false;
}

void TestOmbrelPieces::refusalAnswersOneSend()
{
    QFETCH(int, sentBytes);
    QFETCH(int, quotedBytes);
    QFETCH(bool, quoteAltered);
    QFETCH(quint16, port);
    QFETCH(int, afterMs);
    QFETCH(bool, matches);
    RefusalMatcher matcher;
    QByteArray datagram(sentBytes, 'm');
    for (int i = 0; i < sentBytes; ++i)
        datagram[i] = char('a' + i % 26);
    constexpr quint32 kAddress = 0x0a000007;
    matcher.sent(41, kAddress, 40027, datagram, at(1000));
    QByteArray quote = datagram.first(quotedBytes);
    if (quoteAltered)
        quote[quotedBytes / 2] = '#';
    const std::optional<links::SendId> refused =
        matcher.refused(kAddress, port, quote, at(1000 + afterMs));
    QCOMPARE(refused.has_value(), matches);
    if (!matches)
        return;
    QCOMPARE(*refused, links::SendId(41));
    // Refused once: the same answer again names nothing, nor does it from another computer.
    QCOMPARE(matcher.refused(kAddress, port, quote, at(1000 + afterMs)), std::nullopt);
    matcher.sent(42, kAddress, 40027, datagram, at(1000 + afterMs));
    QCOMPARE(matcher.refused(kAddress + 1, port, quote, at(1000 + afterMs)), std::nullopt);
    QCOMPARE(matcher.refused(kAddress, port, quote, at(1000 + afterMs)), links::SendId(42));
}

void TestOmbrelPieces::lossesAreTold_data()
{
    QTest::addColumn<QList<Losing>>("losses");
    // Each report as "ms:sender=count so far" ("*" when over) or "ms:dropped=count".
    QTest::addColumn<QStringList>("reports");
    QTest::newRow("a short flood: once, as it ends")
        << QList<Losing>{{1, 0, 500, 10}} << QStringList{"750:1=51*"};
    QTest::newRow("a long flood: each second, then the final count")
        << QList<Losing>{{1, 0, 3000, 10}}
        << QStringList{"1000:1=101", "2000:1=201", "3000:1=301", "4000:1=301*"};
    QTest::newRow("two floods, each told for itself")
        << QList<Losing>{{1, 0, 300, 10}, {2, 100, 1500, 10}}
        << QStringList{"550:1=31*", "1100:2=101", "2100:2=141*"};
    QTest::newRow("a second flood counts anew")
        << QList<Losing>{{1, 0, 100, 10}, {1, 2000, 2100, 10}}
        << QStringList{"350:1=11*", "2350:1=11*"};
    QTest::newRow("the kernel's drops: what came since the last report, once a second")
        << QList<Losing>{{0, 0, 2500, 100, 5}}
        << QStringList{"1000:dropped=55", "2000:dropped=50", "3000:dropped=25"};
}

void TestOmbrelPieces::lossesAreTold()
{
    QFETCH(QList<Losing>, losses);
    QFETCH(QStringList, reports);
    // As the reader thread does: it asks after each loss it counts, and wakes when told to.
    LossTally tally;
    QStringList told;
    std::optional<Clock::Instant> wake;
    for (int ms = 0; ms <= 10000; ++ms) {
        bool lost = false;
        for (const Losing& losing : losses) {
            if (ms < losing.fromMs || ms > losing.toMs || (ms - losing.fromMs) % losing.everyMs)
                continue;
            if (losing.sender == 0)
                tally.dropped(losing.count, at(ms));
            else
                tally.senderDropped(losing.sender, losing.count, at(ms));
            lost = true;
        }
        if (!lost && !(wake && *wake <= at(ms)))
            continue;
        const LossTally::Report report = tally.due(at(ms));
        for (const LossTally::Sender& sender : report.senders)
            told << QStringLiteral("%1:%2=%3%4")
                        .arg(ms)
                        .arg(sender.address)
                        .arg(sender.count)
                        .arg(sender.over ? "*" : "");
        if (report.dropped > 0)
            told << QStringLiteral("%1:dropped=%2").arg(ms).arg(report.dropped);
        wake = tally.nextCheck(at(ms));
        QVERIFY2(!wake || *wake > at(ms), qPrintable(QString::number(ms)));
    }
    QCOMPARE(told, reports);
    QVERIFY(!tally.nextCheck(at(10000)));
}

QTEST_GUILESS_MAIN(TestOmbrelPieces)
#include "tst_ombrel_pieces.moc"
