/*
 * Compares built requests with fixed bytes, and runs the two answer parsers over recorded answers
 * and damaged copies of them. Each bad row changes one thing in an answer that parses, so a
 * failure points at the check concerned. A damaged copy comes from overwriting bytes in place,
 * cutting the end off, or putting a new data part behind the recorded header and name. The parsers
 * return an optional, which the test slots turn into "" to match the tables.
 */
#include "lan/netbios.h"
#include "support/nmbd_answers.h"

#include <QTest>

// NetBIOS name service messages: the requests byte for byte, and answers as nmbd sends
// them and as anyone on a LAN might.
class TestNetbios : public QObject
{
    Q_OBJECT

  private slots:
    void requests();
    void nameQueryRequestRefuses_data();
    void nameQueryRequestRefuses();
    void nodeStatus_data();
    void nodeStatus();
    void nameQuery_data();
    void nameQuery();
};

namespace {

// The recorded answers carry these ids, and a parser takes an answer only under the id it is
// given.
constexpr quint16 kStatusId = 0x4321;
constexpr quint16 kQueryId = 0x5555;

using testing::kNmbdNameQuery;
using testing::kNmbdNodeStatus;

// Where the fields of these answers start: a 12-byte header, then the 34-byte name.
constexpr int kFlagsAt = 2;
// After the id, the flags and the question count, two bytes each.
constexpr int kAnswerCountAt = 6;
constexpr int kNameAt = 12;
// 12 + 34 = 46. Two bytes of type, two of class and four of lifetime follow, which puts the data
// length at 54.
constexpr int kTypeAt = 46;
constexpr int kDataLengthAt = 54;
constexpr int kDataAt = 56;

// Big-endian, as in the messages: 0x0400 becomes the bytes 04 00.
QByteArray number16(quint16 value)
{
    return QByteArray(1, char(value >> 8)) + char(value & 0xFF);
}

// Works on its own copy and replaces as many bytes as it puts in, so the recorded answer stays
// intact and later offsets still hold.
QByteArray overwritten(QByteArray bytes, int at, const QByteArray& with)
{
    return bytes.replace(at, with.size(), with);
}

// One table entry: 15 bytes of name padded with spaces, the suffix as the sixteenth byte, and two
// bytes of flags, 18 in all.
struct Name
{
    QByteArray name;
    char suffix;
    quint16 flags;
};

constexpr quint16 kUnique = 0x0400; // active
// The top bit marks a group name; the active bit is set as well.
constexpr quint16 kGroup = 0x8400;

// A node status answer laid out as nmbd's, with other names and statistics.
QByteArray nodeStatusAnswer(const QList<Name>& names, const QByteArray& statistics = {})
{
    QByteArray table(1, char(names.size()));
    // leftJustified() pads but does not cut, so a name over 15 bytes would shift everything after
    // it.
    for (const Name& entry : names)
        table += entry.name.leftJustified(15, ' ') + entry.suffix + number16(entry.flags);
    table += statistics;
    // The length is worked out from the new table, so these answers agree with themselves: one
    // name without statistics gives 1 + 18 = 19.
    return kNmbdNodeStatus.first(kDataLengthAt) + number16(quint16(table.size())) + table;
}

} // namespace

void TestNetbios::requests()
{
    // Each name byte travels as two letters, one per half byte, counted from 'A'. The name "*" is
    // 0x2A, so "CK", and its zero padding becomes "AA" fifteen times. Type 0x0021 asks for the
    // node status.
    QCOMPARE(platform::netbios::nodeStatusRequest(kStatusId),
             QByteArray::fromHex("432100000001000000000000"
                                 "20434b4141414141414141414141414141414141414141414141414141414141"
                                 "4100"
                                 "00210001"));
    // The name goes out in upper case: 'W' is 0x57, so "FH". Spaces (0x20, "CA") pad it to 15
    // bytes, and the closing "AA" is suffix 0x00.
    QCOMPARE(platform::netbios::nameQueryRequest("winbox", kQueryId),
             QByteArray::fromHex("555501100001000000000000"
                                 "204648454a454f454345504649434143414341434143414341434143414341"
                                 "414100"
                                 "00200001"));
    // GBK bytes, as a Chinese Windows computer registers its name.
    QCOMPARE(platform::netbios::nameQueryRequest("王的电脑", kQueryId)->mid(kNameAt + 1, 16),
             QByteArray("MNPFLFMELFOHMENE"));
}

void TestNetbios::nameQueryRequestRefuses_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "";
    QTest::newRow("with a dot") << "pc.example";
    // One byte too many: the sixteenth place belongs to the suffix.
    QTest::newRow("sixteen bytes") << "ABCDEFGHIJKLMNOP";
    // Only nine characters, but 18 bytes in GBK; the limit counts bytes.
    QTest::newRow("nine Chinese characters") << "一二三四五六七八九";
    QTest::newRow("control character") << "PC\t01";
}

void TestNetbios::nameQueryRequestRefuses()
{
    QFETCH(QString, name);
    QVERIFY(!platform::netbios::nameQueryRequest(name, kQueryId));
}

void TestNetbios::nodeStatus_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("name"); // "" where the answer gives none
    const QByteArray winbox = kNmbdNodeStatus;
    QTest::newRow("nmbd") << winbox << "WINBOX";
    QTest::newRow("other transaction id")
        << testing::withTransactionId(winbox, kStatusId + 1) << "";
    // The top bit, which marks an answer, is cleared.
    QTest::newRow("a request, not an answer")
        << overwritten(winbox, kFlagsAt, number16(0x0400)) << "";
    // The low four bits hold the error code, here 3.
    QTest::newRow("error code") << overwritten(winbox, kFlagsAt, number16(0x8403)) << "";
    QTest::newRow("no answer record") << overwritten(winbox, kAnswerCountAt, number16(0)) << "";
    QTest::newRow("name query record") << overwritten(winbox, kTypeAt, number16(0x0020)) << "";
    // A pointer to offset 12, which is its own place: following it would lead back to it.
    QTest::newRow("compressed record name")
        << overwritten(winbox, kNameAt, QByteArray::fromHex("c00c")) << "";
    QTest::newRow("cut in the header") << winbox.first(11) << "";
    QTest::newRow("cut in the name") << winbox.first(30) << "";
    // Leaves the count byte, one whole entry and 10 of the second entry's 18 bytes.
    QTest::newRow("cut in the table") << winbox.first(kDataAt + 1 + 18 + 10) << "";
    QTest::newRow("data length past the end")
        << overwritten(winbox, kDataLengthAt, number16(0x0100)) << "";

    QTest::newRow("without statistics")
        << nodeStatusAnswer({{"WINBOX", '\x00', kUnique}}) << "WINBOX";
    QTest::newRow("zero names") << nodeStatusAnswer({}, QByteArray(46, '\0')) << "";
    QTest::newRow("group names only")
        << nodeStatusAnswer({{"OMBRELTEST", '\x00', kGroup}, {"OMBRELTEST", '\x1e', kGroup}}) << "";
    // Unique and active, yet only suffix 0x00 marks the workstation name.
    QTest::newRow("other suffixes only")
        << nodeStatusAnswer({{"WINBOX", '\x20', kUnique}, {"WINBOX", '\x03', kUnique}}) << "";
    QTest::newRow("workstation name last") << nodeStatusAnswer({{"OMBRELTEST", '\x00', kGroup},
                                                                {"WINBOX", '\x20', kUnique},
                                                                {"WINBOX", '\x00', kUnique}})
                                           << "WINBOX";
    // 0x0800 marks a conflict and 0x1000 a release; such entries are passed over, and the search
    // goes on to the next.
    QTest::newRow("in conflict, being released")
        << nodeStatusAnswer({{"OLD", '\x00', kUnique | 0x0800},
                             {"GONE", '\x00', kUnique | 0x1000},
                             {"NEW", '\x00', kUnique}})
        << "NEW";
    QTest::newRow("blank or with control bytes")
        << nodeStatusAnswer(
               {{"", '\x00', kUnique}, {"A\x01", '\x00', kUnique}, {"B", '\x00', kUnique}})
        << "B";
    QTest::newRow("GBK name") << nodeStatusAnswer(
                                     {{"\xCD\xF5\xB5\xC4\xB5\xE7\xC4\xD4", '\x00', kUnique}})
                              << "王的电脑";
    QTest::newRow("fifteen bytes, no padding")
        << nodeStatusAnswer({{"ABCDEFGHIJKLMNO", '\x00', kUnique}}) << "ABCDEFGHIJKLMNO";
    QTest::newRow("inner spaces kept") << nodeStatusAnswer({{"MY PC", '\x00', kUnique}}) << "MY PC";

    // The count promises more names than the table holds, even counting the statistics.
    QByteArray overlong = nodeStatusAnswer({{"WINBOX", '\x00', kUnique}}, QByteArray(46, '\0'));
    // 255 entries would need 4590 bytes, while 64 follow the count. The answer is refused whole,
    // though its first entry is a good one.
    overlong[kDataAt] = char(0xFF);
    QTest::newRow("count larger than the table") << overlong << "";
}

void TestNetbios::nodeStatus()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, name);
    QCOMPARE(platform::netbios::parseNodeStatusWorkstationName(answer, kStatusId).value_or(""),
             name);
}

void TestNetbios::nameQuery_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("address"); // "" where the answer gives none
    const QByteArray winbox = kNmbdNameQuery;
    const QByteArray groupEntry = QByteArray::fromHex("80000a4e0001");
    const QByteArray uniqueEntry = QByteArray::fromHex("00000a4e000d");
    QTest::newRow("nmbd") << winbox << "WINBOX"
                          << "10.78.0.13";
    // The name asked for is compared without regard to case, as the request sends it in upper case
    // anyway.
    QTest::newRow("asked in lower case") << winbox << "winbox"
                                         << "10.78.0.13";
    QTest::newRow("another name asked") << winbox << "WINBOX2"
                                        << "";
    QTest::newRow("other transaction id")
        << testing::withTransactionId(winbox, kQueryId + 1) << "WINBOX"
        << "";
    QTest::newRow("negative answer") << overwritten(winbox, kFlagsAt, number16(0x8583)) << "WINBOX"
                                     << "";
    QTest::newRow("cut short") << winbox.chopped(1) << "WINBOX"
                               << "";
    QTest::newRow("group name") << overwritten(winbox, kDataAt, groupEntry) << "WINBOX"
                                << "";
    // The group entry is passed over instead of ending the search.
    QTest::newRow("group, then unique")
        << winbox.first(kDataLengthAt) + number16(12) + groupEntry + uniqueEntry << "WINBOX"
        << "10.78.0.13";
    // Seven is no multiple of six, so the data is refused although it begins with a good entry.
    QTest::newRow("entry of seven bytes")
        << winbox.first(kDataLengthAt) + number16(7) + uniqueEntry + '\0' << "WINBOX"
        << "";
    QTest::newRow("no address") << overwritten(winbox, kDataAt + 2, QByteArray(4, '\0')) << "WINBOX"
                                << "";
}

void TestNetbios::nameQuery()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, asked);
    QFETCH(QString, address);
    // The name asked goes in beside the id, since an answer for another name must not count.
    QCOMPARE(platform::netbios::parseNameQueryAddress(answer, kQueryId, asked).value_or(""),
             address);
}

QTEST_GUILESS_MAIN(TestNetbios)
#include "tst_netbios.moc"
