// IP Messenger packets as peers send them: what is read of real packets (iptux's, and the
// forms of IP Messenger and FeiQ), what is refused, and how names and texts are decoded.
#include "files/text_codec.h"
#include "links/ipmsg/packet.h"

#include <QTest>

namespace ipmsg = links::ipmsg;
using links::ipmsg::TextEncoding;

// Lets the enum be held in a QVariant, as a test column needs. The macro has to stand outside any
// namespace and before the first use of the type in addColumn().
Q_DECLARE_METATYPE(ipmsg::TextEncoding)

namespace {

// A literal's bytes, NULs and all.
template <qsizetype N> QByteArray bytes(const char (&literal)[N])
{
    // The length is given outright because many packets hold NULs between their fields; just the
    // NUL the compiler adds is left out.
    return QByteArray(literal, N - 1);
}

// Also yields the four-byte GB18030 form, which "𠀀" needs, so rows built with it cover more than
// plain two-byte GBK.
QByteArray gbk(const QString& text)
{
    return platform::encodeText(text);
}

} // namespace

// Reading, refusing and building packets come first, then the names inside an entry, then the
// choice of encoding. Slots ending in _data fill the table of the test they are named after.
class IpmsgPacketTest : public QObject
{
    Q_OBJECT

  private slots:
    void readsPackets_data();
    void readsPackets();
    void refusesWhatIsNoPacket_data();
    void refusesWhatIsNoPacket();
    void buildsWhatItReads();
    void readsEntries_data();
    void readsEntries();
    void ourEntryReadsBack();
    void decodesPeerText_data();
    void decodesPeerText();
};

void IpmsgPacketTest::readsPackets_data()
{
    // The columns follow the packet: version, number, user, host, command, text. The header's
    // numbers are decimal, and the command holds the mode in its low byte with options above:
    // FeiQ's 6291457 is 0x600001, mode 1, which is BrEntry.
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<quint64>("number");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<quint32>("command");
    QTest::addColumn<QByteArray>("text");

    // 288 is 32 + 256, a message that asks for a receipt. The receipt in the next row is 33 + 256:
    // the same bit goes by the name AbsenceOpt there, so an option's meaning depends on the mode.
    QTest::newRow("iptux's message, UTF-8")
        << bytes("1_iptux 0.8.3:8:root:pc-iptux:288:iptux says \xe4\xbd\xa0\xe5\xa5\xbd\0")
        << QByteArray("1_iptux 0.8.3") << quint64(8) << QByteArray("root") << QByteArray("pc-iptux")
        << quint32(ipmsg::SendMsg | ipmsg::SendCheckOpt)
        << QByteArray("iptux says \xe4\xbd\xa0\xe5\xa5\xbd");
    // iptux sets 0x100 (ABSENCEOPT) on everything it sends.
    QTest::newRow("iptux's receipt")
        << bytes("1_iptux 0.8.3:6:root:pc-iptux:289:1000\0") << QByteArray("1_iptux 0.8.3")
        << quint64(6) << QByteArray("root") << QByteArray("pc-iptux")
        << quint32(ipmsg::RecvMsg | ipmsg::AbsenceOpt) << QByteArray("1000");
    // FeiQ's version field holds '#'-separated words; IP Messenger numbers by the clock.
    QTest::newRow("FeiQ's entry")
        << (QByteArray("1_lbt6_0#128#6C626D3E7C2C#0#0#0#4001#9:1798000001:Administrator:WIN-FEIQ:"
                       "6291457:") +
            gbk(QStringLiteral("王五")) + '\0')
        << QByteArray("1_lbt6_0#128#6C626D3E7C2C#0#0#0#4001#9") << quint64(1798000001)
        << QByteArray("Administrator") << QByteArray("WIN-FEIQ") << quint32(6291457)
        << gbk(QStringLiteral("王五"));
    // '|' and '\' are trail bytes of these GBK characters; the four-byte form holds digits.
    const QByteArray chineseUser = gbk(QStringLiteral("数据表")) + gbk(QStringLiteral("𠀀"));
    // Splitting on raw ':' bytes works for these fields because ':' is 3A, while second bytes in
    // GBK start at 40 and the digits of the four-byte form end at 39.
    QTest::newRow("GBK and GB18030 user and host")
        << (QByteArray("1:99:") + chineseUser + ':' + gbk(QStringLiteral("财务部电脑")) +
            ":32:hi\0x")
        << QByteArray("1") << quint64(99) << chineseUser << gbk(QStringLiteral("财务部电脑"))
        << quint32(ipmsg::SendMsg) << QByteArray("hi");
    // Five colons end the header; those after them belong to the text and stay as they are, a
    // double one included.
    QTest::newRow("text with ':' and no final NUL")
        << QByteArray("1:5:u:h:32:a:b::c") << QByteArray("1") << quint64(5) << QByteArray("u")
        << QByteArray("h") << quint32(32) << QByteArray("a:b::c");
    // User, host and extra may be empty, but their colons must be there: without the fifth one the
    // packet is refused, as in the row "five fields".
    QTest::newRow("empty user, host and extra")
        << QByteArray("1:0:::1:") << QByteArray("1") << quint64(0) << QByteArray() << QByteArray()
        << quint32(ipmsg::BrEntry) << QByteArray();
    // 255 bytes is the longest field taken and 4294967295 the largest 32-bit command. Any number
    // of 19 digits fits in 64 bits, so a limit on digits is enough to rule out overflow.
    QTest::newRow("longest fields and numbers")
        << (QByteArray(255, '1') + ":9999999999999999999:" + QByteArray(255, 'u') + ':' +
            QByteArray(255, 'h') + ":4294967295:x")
        << QByteArray(255, '1') << quint64(9999999999999999999ull) << QByteArray(255, 'u')
        << QByteArray(255, 'h') << quint32(4294967295u) << QByteArray("x");
    // "1:1:u:h:32:" is 11 bytes, so the datagram is exactly kMaxPacketBytes long. The row "larger
    // than a datagram" has one byte more and is refused.
    QTest::newRow("largest datagram")
        << (QByteArray("1:1:u:h:32:") + QByteArray(ipmsg::kMaxPacketBytes - 11, 'x'))
        << QByteArray("1") << quint64(1) << QByteArray("u") << QByteArray("h") << quint32(32)
        << QByteArray(ipmsg::kMaxPacketBytes - 11, 'x');
}

void IpmsgPacketTest::readsPackets()
{
    QFETCH(QByteArray, datagram);
    const std::optional<ipmsg::Packet> packet = ipmsg::parsePacket(datagram);
    QVERIFY(packet);
    QTEST(packet->version, "version");
    QTEST(packet->number, "number");
    QTEST(packet->user, "user");
    QTEST(packet->host, "host");
    QTEST(packet->command, "command");
    // messageText() gives the text without the NUL that ends it, which is why the expected values
    // have none.
    QTEST(ipmsg::messageText(*packet).toByteArray(), "text");
}

void IpmsgPacketTest::refusesWhatIsNoPacket_data()
{
    // Each row breaks one rule in an otherwise plausible packet, so a row that starts to pass
    // points to the check that was lost.
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("five fields") << QByteArray("1:1:u:h:32");
    QTest::newRow("our own datagram") << gbk(QStringLiteral("|PC07|于2027-01-04给您发送的信息："));
    QTest::newRow("version 2") << QByteArray("2:1:u:h:32:x");
    QTest::newRow("empty version") << QByteArray(":1:u:h:32:x");
    QTest::newRow("number not decimal") << QByteArray("1:0x10:u:h:32:x");
    QTest::newRow("negative number") << QByteArray("1:-1:u:h:32:x");
    QTest::newRow("empty number") << QByteArray("1::u:h:32:x");
    // This value is the largest that 64 bits hold, yet it is refused: the limit is 19 digits,
    // whatever the value.
    QTest::newRow("number of 20 digits") << QByteArray("1:18446744073709551615:u:h:32:x");
    // 4294967296 is 2^32. Cut to 32 bits it would read as command 0, so it has to be refused.
    QTest::newRow("command beyond 32 bits") << QByteArray("1:1:u:h:4294967296:x");
    QTest::newRow("command with a space") << QByteArray("1:1:u:h: 32:x");
    // A NUL is accepted in the extra part but not in a header field.
    QTest::newRow("NUL in the user") << bytes("1:1:u\0v:h:32:x");
    QTest::newRow("version too long") << (QByteArray(256, '1') + ":1:u:h:32:x");
    QTest::newRow("user too long") << (QByteArray("1:1:") + QByteArray(256, 'u') + ":h:32:x");
    QTest::newRow("host too long, no more ':'") << (QByteArray("1:1:u:") + QByteArray(60000, 'h'));
    QTest::newRow("larger than a datagram")
        << (QByteArray("1:1:u:h:32:") + QByteArray(ipmsg::kMaxPacketBytes - 10, 'x'));
}

void IpmsgPacketTest::refusesWhatIsNoPacket()
{
    QFETCH(QByteArray, datagram);
    QVERIFY(!ipmsg::parsePacket(datagram));
}

void IpmsgPacketTest::buildsWhatItReads()
{
    ipmsg::Packet packet;
    packet.version = "1_ombrel 0.1";
    packet.number = 1798000123;
    // Both bytes come out as '_' in the datagram, so the user is the one text field not expected
    // to read back unchanged.
    packet.user = bytes("a:b\0c");
    packet.host = gbk(QStringLiteral("数据表"));
    // 32 + 256 + 0x800000 gives the 8388896 expected in the datagram.
    packet.command = ipmsg::SendMsg | ipmsg::SendCheckOpt | ipmsg::Utf8Opt;
    // The ':' here is left alone, since the extra part is last and nothing after it could be
    // shifted.
    packet.extra = QStringLiteral("你好:世界").toUtf8();
    const QByteArray datagram = ipmsg::buildPacket(packet);
    // A ':' or NUL in a header field would shift the fields after it.
    QCOMPARE(datagram, QByteArray("1_ombrel 0.1:1798000123:a_b_c:") +
                           gbk(QStringLiteral("数据表")) +
                           ":8388896:" + QStringLiteral("你好:世界").toUtf8() + '\0');
    const std::optional<ipmsg::Packet> read = ipmsg::parsePacket(datagram);
    QVERIFY(read);
    QCOMPARE(read->host, packet.host);
    QCOMPARE(read->command, packet.command);
    QVERIFY(read->has(ipmsg::Utf8Opt) && read->has(ipmsg::SendCheckOpt));
    QVERIFY(!read->has(ipmsg::BroadcastOpt));
    // mode() must drop the option bits, or a message with options would not be recognised as
    // SendMsg.
    QCOMPARE(read->mode(), quint32(ipmsg::SendMsg));
    QCOMPARE(ipmsg::messageText(*read).toByteArray(), packet.extra);
}

void IpmsgPacketTest::readsEntries_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QString>("utf8Nick"); // "-": none
    QTest::addColumn<QString>("utf8Host");

    // Stands for a name that was not given, so that "absent" and "present but empty" stay
    // different in the table.
    const QString none = QStringLiteral("-");
    QTest::newRow("iptux") << bytes("\xe5\xbc\xa0\xe4\xb8\x89\0\xe7\xa0\x94\xe5\x8f\x91\xe9\x83"
                                    "\xa8\0icon-tux.png\0utf-8\0")
                           << QStringLiteral("张三").toUtf8() << QStringLiteral("研发部").toUtf8()
                           << QByteArray("utf-8") << none << none;
    // To a peer it took for GBK, iptux sends a GBK nick and still says "utf-8".
    QTest::newRow("iptux to a GBK peer")
        << bytes("\xd5\xc5\xc8\xfd\0\xd1\xd0\xb7\xa2\xb2\xbf\0icon-tux.png\0utf-8\0")
        << gbk(QStringLiteral("张三")) << gbk(QStringLiteral("研发部")) << QByteArray("utf-8")
        << none << none;
    // The block starts with a line break where iptux puts its icon name, and holds one key and
    // value per line. It must not be taken for an encoding, which stays empty here.
    QTest::newRow("IP Messenger's UTF-8 names")
        << (gbk(QStringLiteral("张三")) + '\0' + gbk(QStringLiteral("研发部")) + '\0' +
            "\nUN:zhang\nHN:PC-ZHANG\nNN:" + QStringLiteral("张三").toUtf8() +
            "\nGN:" + QStringLiteral("研发部").toUtf8() + "\n" + '\0')
        << gbk(QStringLiteral("张三")) << gbk(QStringLiteral("研发部")) << QByteArray()
        << QStringLiteral("张三") << QStringLiteral("PC-ZHANG");
    QTest::newRow("nick alone") << QByteArray("wang") << QByteArray("wang") << QByteArray()
                                << QByteArray() << none << none;
    QTest::newRow("nothing") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << none
                             << none;
    // Each line is judged alone: the bytes after NN are not UTF-8 and HN has no ':', so both names
    // count as absent, while the plain nick and group are still read.
    QTest::newRow("UTF-8 block that is not UTF-8, and a line without its key")
        << bytes("n\0g\0\nNN:\xd5\xc5\nHN\nGN:x\n") << QByteArray("n") << QByteArray("g")
        << QByteArray() << none << none;
    // Fields go by position: the group and the encoding are the empty ones right after the nick,
    // and "tail", far behind them, is not moved up.
    QTest::newRow("a thousand NULs")
        << (QByteArray("n") + QByteArray(1000, '\0') + "tail") << QByteArray("n") << QByteArray()
        << QByteArray() << none << none;
}

void IpmsgPacketTest::readsEntries()
{
    QFETCH(QByteArray, extra);
    QFETCH(QString, utf8Nick);
    QFETCH(QString, utf8Host);
    const ipmsg::Entry entry = ipmsg::parseEntry(extra);
    QTEST(entry.nick, "nick");
    QTEST(entry.group, "group");
    QTEST(entry.encoding, "encoding");
    // An absent name becomes "-", the table's sign for it, and an empty one stays empty.
    QCOMPARE(entry.utf8Nick.value_or(QStringLiteral("-")), utf8Nick);
    QCOMPARE(entry.utf8Host.value_or(QStringLiteral("-")), utf8Host);
}

void IpmsgPacketTest::ourEntryReadsBack()
{
    // The nick ends in a line break on purpose. The GBK field keeps it, as NUL ends that field; in
    // the UTF-8 block it would end the NN line early, so it becomes a space there.
    const QByteArray extra = ipmsg::buildEntryExtra(QStringLiteral("li"), QStringLiteral("pc-li"),
                                                    QStringLiteral("李四\n"), QStringLiteral(""));
    QCOMPARE(extra, gbk(QStringLiteral("李四\n")) + '\0' + '\0' +
                        "\nUN:li\nHN:pc-li\nNN:" + QStringLiteral("李四 ").toUtf8() + "\nGN:\n");
    const ipmsg::Entry entry = ipmsg::parseEntry(extra);
    QCOMPARE(ipmsg::decodePeerText(entry.nick, false, TextEncoding::Unknown),
             QStringLiteral("李四\n"));
    QCOMPARE(entry.utf8Nick, QStringLiteral("李四 "));
    QCOMPARE(entry.utf8User, QStringLiteral("li"));
    // The group is present but empty: an absent optional would not compare equal to a QString, not
    // even to an empty one.
    QCOMPARE(entry.utf8Group, QString());
}

void IpmsgPacketTest::decodesPeerText_data()
{
    // The rows settle an order: the UTF-8 option decides first, then an announced GB18030;
    // otherwise bytes that are valid UTF-8 are read as such, and the rest as GB18030.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("utf8Option");
    QTest::addColumn<TextEncoding>("announced");
    QTest::addColumn<QString>("text");

    const QByteArray liSiUtf8 = QStringLiteral("李四").toUtf8();
    // Read as GB18030 first, these bytes would be "鏉庡洓".
    QTest::newRow("UTF-8 name, nothing announced")
        << liSiUtf8 << false << TextEncoding::Unknown << QStringLiteral("李四");
    QTest::newRow("UTF8OPT") << liSiUtf8 << true << TextEncoding::Gb18030 << QStringLiteral("李四");
    // With the option set there is no falling back to GBK, though D5 C5 is "张" there. Neither byte
    // forms a UTF-8 character, so each gives its own U+FFFD.
    QTest::newRow("UTF8OPT on bytes that are not UTF-8")
        << QByteArray("a\xd5\xc5") << true << TextEncoding::Unknown
        << QStringLiteral("a\uFFFD\uFFFD");
    QTest::newRow("GBK, nothing announced")
        << gbk(QStringLiteral("张三")) << false << TextEncoding::Unknown << QStringLiteral("张三");
    // An announced UTF-8 does not bind: iptux announces it even when its names are GBK, so bytes
    // that are not valid UTF-8 are still read as GB18030.
    QTest::newRow("GBK from a peer announcing UTF-8")
        << gbk(QStringLiteral("张三")) << false << TextEncoding::Utf8 << QStringLiteral("张三");
    // GBK "谢谢" is valid UTF-8 too ("лл"): only the announced code page tells them apart.
    QTest::newRow("GBK that is valid UTF-8, GBK announced")
        << gbk(QStringLiteral("谢谢")) << false << TextEncoding::Gb18030 << QStringLiteral("谢谢");
    // The same bytes, D0 BB twice, as in the row above. With nothing announced UTF-8 wins, so the
    // expected text is the Cyrillic one.
    QTest::newRow("GBK that is valid UTF-8, nothing announced")
        << gbk(QStringLiteral("谢谢")) << false << TextEncoding::Unknown << QStringLiteral("лл");
    QTest::newRow("GB18030 four-byte character")
        << gbk(QStringLiteral("𠀀字")) << false << TextEncoding::Unknown << QStringLiteral("𠀀字");
    QTest::newRow("ASCII") << QByteArray("hello") << false << TextEncoding::Utf8
                           << QStringLiteral("hello");
}

void IpmsgPacketTest::decodesPeerText()
{
    // QFETCH names its variable after the column, so inside this function "bytes" is the row's
    // data and hides the helper of that name.
    QFETCH(QByteArray, bytes);
    QFETCH(bool, utf8Option);
    QFETCH(TextEncoding, announced);
    QTEST(ipmsg::decodePeerText(bytes, utf8Option, announced), "text");
}

// No window system is needed. The moc output below must come after the class, which is declared in
// this .cpp file.
QTEST_GUILESS_MAIN(IpmsgPacketTest)
#include "tst_ipmsg_packet.moc"
