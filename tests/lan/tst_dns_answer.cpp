/*
 * Feeds hand-built DNS datagrams to the PTR and A answer readers, and escaped names to
 * unescapeName. The helpers put together a header, one question and one answer record; each data
 * row then changes one thing, such as the class, the id, the count or the length. The test
 * functions turn a refused answer into an empty string, so an empty expected value in the tables
 * for the two readers means that nothing may be taken from the datagram.
 */
#include "lan/dns_answer.h"

#include <QHostAddress>
#include <QTest>

// mDNS answers as responders send them: UTF-8 names, names that are not UTF-8, compressed
// names, the cache-flush bit, and answers that are not ours or do not hold together.
class TestDnsAnswer : public QObject
{
    Q_OBJECT

  private slots:
    void ptr_data();
    void ptr();
    void a_data();
    void a();
    void unescape_data();
    void unescape();
};

namespace {

constexpr quint16 kId = 0x1234;
const QString kReverse = QStringLiteral("41.0.78.10.in-addr.arpa");

// Each label follows its length in one byte, and a zero byte ends the name: pc-b.local becomes 04
// pc-b 05 local 00, 12 bytes. The length is not checked here; DNS allows at most 63, as larger
// values have other meanings.
QByteArray wireName(const QList<QByteArray>& labels)
{
    QByteArray wire;
    for (const QByteArray& label : labels)
        wire += char(label.size()) + label;
    return wire + '\0';
}

QByteArray wireName(const QString& dotted)
{
    // Splits at each dot, so a label with special bytes has to go through the list overload.
    QList<QByteArray> labels;
    for (const QString& label : dotted.split(u'.'))
        labels << label.toUtf8();
    return wireName(labels);
}

// High byte first, as DNS sends its numbers: 0x1234 becomes 12 34.
QByteArray number16(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

// A response with the question `question` and one answer record: the owner repeats the
// question by a compression pointer to offset 12.
QByteArray response(const QByteArray& question, quint16 type, const QByteArray& data,
                    quint16 recordClass = 0x8001, quint16 id = kId, int answers = 1)
{
    // Id, flags, two counts and four zero bytes make the 12-byte header, so the question's name
    // starts at offset 12, where the pointer c00c leads. The flags 8400 mark an authoritative
    // response, and 00000078 is a lifetime of 120 seconds.
    return number16(id) + QByteArray::fromHex("8400") + number16(1) + number16(answers) +
           QByteArray(4, '\0') + question + number16(type) + number16(1) +
           QByteArray::fromHex("c00c") + number16(type) + number16(recordClass) +
           QByteArray::fromHex("00000078") + number16(data.size()) + data;
}

} // namespace

void TestDnsAnswer::ptr_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("name");
    const QByteArray question = wireName(kReverse);
    QTest::newRow("ASCII") << response(question, 12, wireName(QStringLiteral("pc-b.local")))
                           << "pc-b.local";
    QTest::newRow("UTF-8, as avahi publishes it")
        << response(question, 12, wireName(QStringLiteral("财务部的电脑.local")))
        << "财务部的电脑.local";
    // Bytes that are not UTF-8 do not cost the whole name: they become replacement characters and
    // the next label is kept.
    QTest::newRow("not UTF-8") << response(question, 12, wireName({"\xb2\xc6\xce\xf1", "local"}))
                               << QStringLiteral("\uFFFD\uFFFD\uFFFD.local");
    // The literal is split because \x takes all hex digits after it: written together, \x01b would
    // be the single byte 1B.
    QTest::newRow("control character") << response(question, 12,
                                                   wireName({"a\x01"
                                                             "b",
                                                             "local"}))
                                       << QStringLiteral("a\uFFFDb.local");
    QTest::newRow("backslash and dot in a label")
        << response(question, 12, wireName({"a\\b", "local"})) << "a\\b.local";
    QTest::newRow("plain class, no cache-flush bit")
        << response(question, 12, wireName(QStringLiteral("pc-b.local")), 1) << "pc-b.local";
    QTest::newRow("other class") << response(question, 12, wireName(QStringLiteral("x.local")), 3)
                                 << "";
    QTest::newRow("another id") << response(question, 12, wireName(QStringLiteral("x.local")), 1,
                                            kId + 1)
                                << "";
    QTest::newRow("another question")
        << response(wireName(QStringLiteral("42.0.78.10.in-addr.arpa")), 12,
                    wireName(QStringLiteral("x.local")))
        << "";
    // Here the question has type 1 as well, so no PTR record is present at all.
    QTest::newRow("A record only") << response(question, 1, QByteArray::fromHex("0a4e0029")) << "";
    // The record still announces 12 bytes of data but only 9 follow.
    QTest::newRow("data cut short")
        << response(question, 12, wireName(QStringLiteral("pc-b.local"))).chopped(3) << "";
    // The one record present is good, yet a count of 2 with nothing behind it makes the whole
    // answer refused.
    QTest::newRow("more answers than there are")
        << response(question, 12, wireName(QStringLiteral("pc-b.local")), 1, kId, 2) << "";
    // Changes the record's length from 12 to 3. The end of the lifetime, 0078, is part of the
    // pattern so that it matches at the length field.
    QTest::newRow("name runs past the record")
        << response(question, 12, wireName(QStringLiteral("pc-b.local")))
               .replace(QByteArray::fromHex("0078000c"), QByteArray::fromHex("00780003"))
        << "";
    QTest::newRow("pointer loop") << response(question, 12, QByteArray::fromHex("c000")) << "";
    // Twelve bytes that announce one question and one answer, with neither following.
    QTest::newRow("header only") << QByteArray::fromHex("123484000001000100000000") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestDnsAnswer::ptr()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, name);
    QCOMPARE(platform::dns::readPtrAnswer(response, kId, kReverse).value_or(QString()), name);
}

void TestDnsAnswer::a_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("address");
    const QString chinese = QStringLiteral("财务部的电脑.local");
    // The four bytes 0a 4e 00 29 are 10, 78, 0 and 41.
    QTest::newRow("UTF-8 name") << response(wireName(chinese), 1, QByteArray::fromHex("0a4e0029"))
                                << chinese << "10.78.0.41";
    QTest::newRow("case differs") << response(wireName(QStringLiteral("PC-B.local")), 1,
                                              QByteArray::fromHex("0a4e0029"))
                                  << "pc-b.local"
                                  << "10.78.0.41";
    QTest::newRow("another name") << response(wireName(QStringLiteral("pc-c.local")), 1,
                                              QByteArray::fromHex("0a4e0029"))
                                  << "pc-b.local"
                                  << "";
    // The length field says 5 as well, so the record is consistent in itself; it is refused
    // because an IPv4 address has four bytes.
    QTest::newRow("five bytes") << response(wireName(chinese), 1, QByteArray::fromHex("0a4e002900"))
                                << chinese << "";
    QTest::newRow("zero address") << response(wireName(chinese), 1, QByteArray(4, '\0')) << chinese
                                  << "";
}

void TestDnsAnswer::a()
{
    QFETCH(QByteArray, response);
    QFETCH(QString, asked);
    QFETCH(QString, address);
    const std::optional<quint32> found = platform::dns::readAAnswer(response, kId, asked);
    QCOMPARE(found ? QHostAddress(*found).toString() : QString(), address);
}

void TestDnsAnswer::unescape_data()
{
    QTest::addColumn<QByteArray>("escaped");
    QTest::addColumn<QString>("text");
    // A separate column, as an empty text can be a valid result: the root name gives one.
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << QByteArray("pc-b.local") << "pc-b.local" << true;
    // The numbers are decimal byte values: 232, 180, 162 are E8 B4 A2, the UTF-8 form of 财. The
    // bytes must be joined before decoding, as none of them is a character alone.
    QTest::newRow("decimal escapes")
        << QByteArray("\\232\\180\\162\\229\\138\\161.local") << "财务.local" << true;
    QTest::newRow("escaped dot") << QByteArray("a\\.b.local") << "a.b.local" << true;
    QTest::newRow("root") << QByteArray("") << "" << true;
    // An escape stands for one byte, so 255 is the highest value it can have.
    QTest::newRow("above 255") << QByteArray("\\256.local") << "" << false;
    // An escape needs three digits; the dot in third place must not be taken as one.
    QTest::newRow("two digits") << QByteArray("\\23.local") << "" << false;
    QTest::newRow("two digits at the end") << QByteArray("a\\23") << "" << false;
    QTest::newRow("lone backslash") << QByteArray("a\\") << "" << false;
}

void TestDnsAnswer::unescape()
{
    QFETCH(QByteArray, escaped);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::optional<QString> result = platform::dns::unescapeName(escaped);
    QCOMPARE(result.has_value(), valid);
    // A refused name holds no value to read, so its text column is not compared.
    if (valid)
        QCOMPARE(*result, text);
}

QTEST_GUILESS_MAIN(TestDnsAnswer)
#include "tst_dns_answer.moc"
