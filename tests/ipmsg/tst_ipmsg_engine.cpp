// The IP Messenger protocol's engine driven through packets and moments of a manual clock:
// presence, receipts and resends, what arrives, and the limits that keep it from amplifying
// a flood. The packets fed in are iptux's own where it sends them.
#include "files/text_codec.h"
#include "links/ipmsg/engine.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

namespace ipmsg = links::ipmsg;
using namespace std::chrono_literals;
using links::ipmsg::Engine;

namespace {

// Takes the length from the array's type, so the NULs inside a packet survive, where a plain
// conversion from a char pointer would stop at the first. N counts the NUL the compiler adds,
// hence N - 1: for "a\0" N is 3 and two bytes are kept, 'a' and the written NUL.
template <qsizetype N> QByteArray bytes(const char (&literal)[N])
{
    return QByteArray(literal, N - 1);
}

const QString kIptux = QStringLiteral("10.78.0.12");
// iptux's entry and a message from it, as it sent them.
const QByteArray kIptuxEntry =
    bytes("1_iptux 0.8.3:1:root:pc-iptux:257:\xe5\xbc\xa0\xe4\xb8\x89\0\xe7\xa0\x94\xe5\x8f\x91"
          "\xe9\x83\xa8\0icon-tux.png\0utf-8\0");
// Number 11, command 288, which is 256 + 32: SENDMSG with the option that asks for a receipt. The
// text is GBK, and the extra part ends in a NUL of its own.
const QByteArray kIptuxMessage =
    bytes("1_iptux 0.8.3:11:root:pc-iptux:288:iptux \xcb\xb5 \xc4\xe3\xba\xc3\0");

// One call of the engine's transmit function that was let through, in the order of the calls.
struct Sent
{
    QString address;
    QByteArray datagram;
};

// An engine on a manual clock whose datagrams are kept, not sent.
struct Fixture
{
    // Members are built in the order they are declared and destroyed in reverse. The number file's
    // path needs the folder, and the engine needs the clock, the numbers, the list and the flag,
    // so the folder stays first and the engine last.
    QTemporaryDir folder;
    // This moment is second 1799055000 of the epoch. Packet numbers start from it, so tests can
    // work out the number they expect.
    links::ManualClock clock{QDateTime(QDate(2027, 1, 4), QTime(9, 30), Qt::UTC)};
    ipmsg::PacketNumbers numbers{clock, folder.filePath(QStringLiteral("number"))};
    std::vector<Sent> sent;
    // While set, each transmission fails with a reason and leaves no entry in sent.
    bool transmitFails = false;
    Engine engine{clock, numbers,
                  [this](const QString& address, const QByteArray& datagram, QString* reason) {
                      // The reason is optional for the caller, so it is written only through a
                      // pointer that is not null. The early return keeps the failed datagram out
                      // of sent.
                      if (transmitFails) {
                          if (reason)
                              *reason = QStringLiteral("Network is unreachable");
                          return false;
                      }
                      sent.push_back({address, datagram});
                      return true;
                  }};

    // The local host name, nick, address and broadcast address. The true makes this an engine that
    // shows itself to others; announcesItself() calls setLocal() again with false for the other
    // kind.
    Fixture()
    {
        engine.setLocal({QStringLiteral("pc-li"), QStringLiteral("李四"),
                         QStringLiteral("10.78.0.11"), QStringLiteral("10.78.0.255")},
                        true);
    }

    // Moves the clock on by `by`, running what falls due on the way, in steps of 10 ms.
    void pass(std::chrono::milliseconds by)
    {
        // The last step is cut to what is left: 25 ms runs as 10, 10 and 5. Work is looked for
        // once a step, so something due after 3 ms runs at 10 ms. Tests that check exact times
        // step the clock themselves.
        for (auto left = by; left > 0ms; left -= 10ms) {
            clock.advance(std::min(left, 10ms));
            // nextDue() is empty when nothing waits, so it is tested before it is read.
            if (engine.nextDue() && *engine.nextDue() <= clock.now())
                engine.runDue();
        }
    }

    // Reads back what was sent, picked by mode, so the option bits in a command play no part. A
    // datagram that does not parse is left out, which shows up as a count too low in the test.
    std::vector<ipmsg::Packet> sentPackets(quint32 mode) const
    {
        std::vector<ipmsg::Packet> packets;
        for (const Sent& s : sent) {
            const std::optional<ipmsg::Packet> packet = ipmsg::parsePacket(s.datagram);
            if (packet && packet->mode() == mode)
                packets.push_back(*packet);
        }
        return packets;
    }

    // The signature becomes part of what is sent: a body "x" goes out as "x——李四". Expected texts
    // and byte counts have to include it.
    links::OutgoingMessage message(const QString& to, const QString& body) const
    {
        links::OutgoingMessage message;
        message.to.link = links::LinkKind::IpMessenger;
        message.to.address = to;
        message.body = body;
        message.signature = QStringLiteral("李四");
        return message;
    }
};

// User and host are fixed, so the tables can expect "zhang" and "PC-ZHANG" wherever a packet
// brings no better names. The extra part goes in as given: a caller that wants NULs between fields
// puts them there.
QByteArray packetFrom(const QString& version, quint64 number, quint32 command,
                      const QByteArray& extra)
{
    ipmsg::Packet packet;
    packet.version = version.toUtf8();
    packet.number = number;
    packet.user = "zhang";
    packet.host = "PC-ZHANG";
    packet.command = command;
    packet.extra = extra;
    return ipmsg::buildPacket(packet);
}

} // namespace

// Qt Test calls a slot ending in _data first to fill a table, then runs the slot of the same name
// once for each row. Tests build their own engines, clocks and number files, so none depends on
// what another left behind.
class IpmsgEngineTest : public QObject
{
    Q_OBJECT

  private slots:
    void announcesItself();
    void listsPeersAndAnswersEntries_data();
    void listsPeersAndAnswersEntries();
    void answersNoFloodOfEntries();
    void peerLeaves();
    void sendsInThePeersEncoding_data();
    void sendsInThePeersEncoding();
    void resendsUntilTheReceipt_data();
    void resendsUntilTheReceipt();
    void refusesTooLongAText();
    void reportsATransmitFailure();
    void receivesMessages_data();
    void receivesMessages();
    void showsAResentMessageOnce();
    void answersItsVersion();
    void numbersRiseAcrossPrograms();
};

void IpmsgEngineTest::announcesItself()
{
    Fixture f;
    f.engine.announce();
    // Both copies go out within announce(), without the clock moving: one to the subnet's
    // broadcast address, one to the general one.
    QCOMPARE(f.sent.size(), 2u);
    QCOMPARE(f.sent[0].address, QStringLiteral("10.78.0.255"));
    QCOMPARE(f.sent[1].address, QStringLiteral("255.255.255.255"));
    // Equal datagrams mean an equal packet number too, so a peer that gets both copies sees one
    // packet twice, not two entries.
    QCOMPARE(f.sent[0].datagram, f.sent[1].datagram);
    QVERIFY(f.sent[0].datagram.endsWith('\0'));
    const std::optional<ipmsg::Packet> entry = ipmsg::parsePacket(f.sent[0].datagram);
    QVERIFY(entry);
    QVERIFY(entry->version.startsWith("1_ombrel "));
    QVERIFY(Engine::isOwnVersion(entry->version));
    QCOMPARE(entry->command, ipmsg::BrEntry | ipmsg::CapUtf8Opt);
    // With no number file yet, the first number is the clock's second.
    QCOMPARE(entry->number,
             quint64(QDateTime(QDate(2027, 1, 4), QTime(9, 30), Qt::UTC).toSecsSinceEpoch()));
    QCOMPARE(entry->host, QByteArray("pc-li"));
    // The nick in GBK for FeiQ and iptux, and in UTF-8 for IP Messenger.
    const ipmsg::Entry names = ipmsg::parseEntry(entry->extra);
    // The plain nick field is in the local 8-bit encoding, while the UTF-8 names travel in fields
    // of their own. parseEntry() keeps the two apart, so both can be checked from one packet.
    QCOMPARE(names.nick, platform::encodeText(QStringLiteral("李四")));
    QCOMPARE(names.utf8Nick, QStringLiteral("李四"));
    QCOMPARE(names.utf8Host, QStringLiteral("pc-li"));

    f.engine.leave();
    // The two entries from before are still in the list: 2 + 2.
    QCOMPARE(f.sent.size(), 4u);
    QCOMPARE(f.sentPackets(ipmsg::BrExit).size(), 2u);

    // A front end that only sends stays unseen.
    Fixture sendingOnly;
    // Replaces what the fixture's constructor set, before anything is sent.
    sendingOnly.engine.setLocal({}, false);
    sendingOnly.engine.announce();
    sendingOnly.engine.leave();
    QVERIFY(sendingOnly.sent.empty());
}

// The answered column follows the mode: an entry is answered, while an answer or an absence notice
// is not, or two programs would go on answering each other. In iptux's answer, 259 is 256 + 3, and
// 3 is ANSENTRY.
void IpmsgEngineTest::listsPeersAndAnswersEntries_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<int>("link");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("group");

    const int ipm = int(links::LinkKind::IpMessenger);
    QTest::newRow("iptux's entry") << kIptuxEntry << true << ipm << QStringLiteral("张三")
                                   << QStringLiteral("pc-iptux") << QStringLiteral("研发部");
    // iptux's answer to a peer it took for GBK: GBK names, though it says "utf-8".
    QTest::newRow("iptux's answer in GBK")
        << bytes(
               "1_iptux 0.8.3:5:root:pc-iptux:259:\xd5\xc5\xc8\xfd\0\xd1\xd0\xb7\xa2\xb2\xbf\0icon-"
               "tux.png\0utf-8\0")
        << false << ipm << QStringLiteral("张三") << QStringLiteral("pc-iptux")
        << QStringLiteral("研发部");
    // No UTF-8 capability here: nick and group are GBK, each closed by a NUL, and the host name
    // comes from the packet's header.
    QTest::newRow("FeiQ's entry") << packetFrom(
                                         QStringLiteral("1_lbt6_0#128#6C626D3E7C2C#0#0#0#4001#9"),
                                         1798000001, ipmsg::BrEntry,
                                         platform::encodeText(QStringLiteral("王五")) + '\0' +
                                             platform::encodeText(QStringLiteral("财务")) + '\0')
                                  << true << ipm << QStringLiteral("王五")
                                  << QStringLiteral("PC-ZHANG") << QStringLiteral("财务");
    // The UTF-8 fields win over the older ones: NN over the plain "zhang", HN over the header's
    // "PC-ZHANG". An empty GN gives an empty group.
    QTest::newRow("IP Messenger's UTF-8 names")
        << packetFrom(QStringLiteral("1"), 1798000002, ipmsg::BrEntry | ipmsg::CapUtf8Opt,
                      bytes("zhang\0\0\nUN:zhang\nHN:") + QStringLiteral("张的电脑").toUtf8() +
                          "\nNN:" + QStringLiteral("小张").toUtf8() + "\nGN:\n")
        << true << ipm << QStringLiteral("小张") << QStringLiteral("张的电脑") << QString();
    QTest::newRow("no nick: the user name")
        << packetFrom(QStringLiteral("1"), 3, ipmsg::BrAbsence, QByteArray()) << false << ipm
        << QStringLiteral("zhang") << QStringLiteral("PC-ZHANG") << QString();
    // Another copy of this program is listed by its host name, as its own protocol names it.
    QTest::newRow("this program")
        << packetFrom(QStringLiteral("1_ombrel 0.1"), 4, ipmsg::BrEntry | ipmsg::CapUtf8Opt,
                      ipmsg::buildEntryExtra(QStringLiteral("zhang"), QStringLiteral("PC-ZHANG"),
                                             QStringLiteral("张三"), QString()))
        << true << int(links::LinkKind::Ombrel) << QStringLiteral("PC-ZHANG")
        << QStringLiteral("PC-ZHANG") << QString();
}

void IpmsgEngineTest::listsPeersAndAnswersEntries()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, answered);
    Fixture f;
    QSignalSpy announced(&f.engine, &Engine::peerAnnounced);
    f.engine.receive(datagram, kIptux);
    // The peer is reported within receive(), with no wait, unlike the answer to it.
    QCOMPARE(announced.size(), 1);
    const auto peer = announced[0][0].value<links::Peer>();
    QFETCH(int, link);
    QCOMPARE(int(peer.link), link);
    QCOMPARE(peer.address, kIptux);
    QTEST(peer.name, "name");
    QTEST(peer.hostName, "hostName");
    QTEST(peer.group, "group");

    // Not at once: after a short wait, at random.
    QVERIFY(f.sent.empty());
    // The longest wait plus one step of pass(), so that an answer drawn at the very end of the
    // range is out too.
    f.pass(Engine::kLongestEntryAnswerDelay + 10ms);
    QCOMPARE(f.sentPackets(ipmsg::AnsEntry).size(), answered ? 1u : 0u);
    if (answered)
        QCOMPARE(f.sent[0].address, kIptux);

    // The same entry again changes nothing in the list.
    f.engine.receive(datagram, kIptux);
    // The signal stands for a change in the list, so a second one here would mean a needless
    // update for whoever shows the peers.
    QCOMPARE(announced.size(), 1);
    // Our own entry, back from the broadcast, is no peer.
    f.engine.announce();
    // announce() comes first because in rows without an answer nothing has been sent yet. The
    // clock has not moved since the repeated entry, so the last datagram is the broadcast entry
    // and not an answer.
    f.engine.receive(f.sent.back().datagram, QStringLiteral("10.78.0.11"));
    QCOMPARE(announced.size(), 1);
}

void IpmsgEngineTest::answersNoFloodOfEntries()
{
    Fixture f;
    // One address sends an entry every 10 ms for 3 s: a burst of answers, then a few a second.
    for (int i = 0; i < 300; ++i) {
        f.engine.receive(kIptuxEntry, kIptux);
        f.pass(10ms);
    }
    // Lets answers still in their random wait go out before the count.
    f.pass(200ms);
    const size_t fromOne = f.sentPackets(ipmsg::AnsEntry).size();
    // The bound is the burst, then three seconds at the steady rate, and one to spare. The lower
    // bound below it catches an engine that falls silent under load instead of slowing down.
    QVERIFY2(fromOne <= size_t(Engine::kAnswerBurst + 3 * Engine::kAnswersPerSecond + 1),
             qPrintable(QString::number(fromOne)));
    QVERIFY(fromOne >= 3);

    // Entries from 2,000 addresses (forged ones, as like as not) within a second: at most the
    // answers of a second in all, and no more peers than the list keeps.
    Fixture many;
    QSignalSpy announced(&many.engine, &Engine::peerAnnounced);
    for (int i = 0; i < 2000; ++i)
        many.engine.receive(kIptuxEntry, QStringLiteral("10.%1.%2.1").arg(i / 200).arg(i % 200));
    many.pass(500ms);
    QCOMPARE(many.sentPackets(ipmsg::AnsEntry).size(), size_t(Engine::kAllAnswersPerSecond));
    // A peer turned away by the full list is not announced either, so the signals count the peers
    // taken in.
    QCOMPARE(announced.size(), Engine::kMostPeers);
}

void IpmsgEngineTest::peerLeaves()
{
    Fixture f;
    QSignalSpy left(&f.engine, &Engine::peerLeft);
    // 65538 is 65536 + 2: BR_EXIT with an option bit, so the engine has to go by the mode. This
    // peer was never listed, and an exit from it reports nothing.
    f.engine.receive(bytes("1_iptux 0.8.3:14:root:pc-iptux:65538:\0"), kIptux);
    QCOMPARE(left.size(), 0);
    f.engine.receive(kIptuxEntry, kIptux);
    f.engine.receive(bytes("1_iptux 0.8.3:14:root:pc-iptux:65538:\0"), kIptux);
    QCOMPARE(left.size(), 1);
    // The exit packet carries no nick. The name comes from the entry the engine kept.
    QCOMPARE(left[0][0].value<links::Peer>().name, QStringLiteral("张三"));
}

void IpmsgEngineTest::sendsInThePeersEncoding_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<quint32>("command");
    QTest::addColumn<QByteArray>("text");

    // What has to arrive, not what is typed: sendsInThePeersEncoding() sends the body without the
    // signature.
    const QString text = QStringLiteral("你好\r\n第二行——李四");
    // iptux announces no UTF-8 and reads UTF8OPT texts as GB18030: GBK it is.
    QTest::newRow("iptux") << kIptuxEntry << (ipmsg::SendMsg | ipmsg::SendCheckOpt)
                           << platform::encodeText(text);
    QTest::newRow("IP Messenger, reads UTF-8")
        << packetFrom(QStringLiteral("1"), 1, ipmsg::BrEntry | ipmsg::CapUtf8Opt, "zhang\0")
        << (ipmsg::SendMsg | ipmsg::SendCheckOpt | ipmsg::Utf8Opt) << text.toUtf8();
    // An empty entry makes the test skip receive(), so the engine knows nothing of the address and
    // falls back to GBK.
    QTest::newRow("a peer never announced")
        << QByteArray() << (ipmsg::SendMsg | ipmsg::SendCheckOpt) << platform::encodeText(text);
}

void IpmsgEngineTest::sendsInThePeersEncoding()
{
    QFETCH(QByteArray, entry);
    Fixture f;
    if (!entry.isEmpty())
        f.engine.receive(entry, kIptux);
    // Gets the delayed answer to the entry out of the way, so that after the clear the message is
    // the one datagram in the list.
    f.pass(Engine::kLongestEntryAnswerDelay + 10ms);
    f.sent.clear();
    const links::SendReport report =
        f.engine.send(7, f.message(kIptux, QStringLiteral("你好\r\n第二行")));
    // Sent is not the last word: the id, chosen by the caller, links this report to the later one
    // from sendReported.
    QCOMPARE(report.outcome, links::SendOutcome::Sent);
    QCOMPARE(report.id, links::SendId(7));
    QCOMPARE(f.sent.size(), 1u);
    QCOMPARE(f.sent[0].address, kIptux);
    QVERIFY(f.sent[0].datagram.endsWith('\0'));
    const std::optional<ipmsg::Packet> packet = ipmsg::parsePacket(f.sent[0].datagram);
    QVERIFY(packet);
    QTEST(packet->command, "command");
    QTEST(ipmsg::messageText(*packet).toByteArray(), "text");
}

// By 2500 ms three copies are out, the first and two resends, so a receipt then stops the fourth.
// With no receipt there are four copies, and the engine gives up at 4000 ms. The forged rows must
// end exactly like the row without a receipt.
void IpmsgEngineTest::resendsUntilTheReceipt_data()
{
    QTest::addColumn<int>("receiptAtMs"); // -1: none
    QTest::addColumn<QString>("receiptFrom");
    QTest::addColumn<int>("numberOffset");
    QTest::addColumn<int>("transmissions");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("reportedAtMs");

    const int delivered = int(links::SendOutcome::Delivered);
    const int noReceipt = int(links::SendOutcome::NoReceipt);
    QTest::newRow("receipt at once") << 2 << kIptux << 0 << 1 << delivered << 2;
    QTest::newRow("receipt after two resends") << 2500 << kIptux << 0 << 3 << delivered << 2500;
    QTest::newRow("no receipt") << -1 << kIptux << 0 << 4 << noReceipt << 4000;
    // A receipt for a number never sent, or from another computer, is no receipt.
    QTest::newRow("forged number") << 2 << kIptux << 1 << 4 << noReceipt << 4000;
    QTest::newRow("forged source")
        << 2 << QStringLiteral("10.78.0.66") << 0 << 4 << noReceipt << 4000;
}

void IpmsgEngineTest::resendsUntilTheReceipt()
{
    QFETCH(int, receiptAtMs);
    QFETCH(QString, receiptFrom);
    QFETCH(int, numberOffset);
    Fixture f;
    f.engine.receive(kIptuxEntry, kIptux);
    f.pass(Engine::kLongestEntryAnswerDelay + 10ms);
    f.sent.clear();
    QSignalSpy reported(&f.engine, &Engine::sendReported);
    const auto start = f.clock.now();
    f.engine.send(9, f.message(kIptux, QStringLiteral("在吗")));
    const quint64 number = ipmsg::parsePacket(f.sent[0].datagram)->number;
    int reportedAt = -1;
    // Steps of 1 ms, as the table's times are exact. A report made when the clock reaches 4000 is
    // noticed at the top of the next turn, before the clock moves again, so it is recorded as
    // 4000. Running on to 6000 ms would show a late resend or a second report.
    for (int ms = 0; ms < 6000; ms += 1) {
        // The receipt's own number, 6, is beside the point: the message it confirms is named in
        // decimal in the extra part. An offset of 1 there names a message that was never sent.
        if (ms == receiptAtMs)
            f.engine.receive(packetFrom(QStringLiteral("1_iptux 0.8.3"), 6, ipmsg::RecvMsg | 0x100,
                                        QByteArray::number(number + numberOffset) + '\0'),
                             receiptFrom);
        if (reported.size() == 1 && reportedAt < 0)
            reportedAt = int((f.clock.now() - start) / 1ms);
        f.clock.advance(1ms);
        if (f.engine.nextDue() && *f.engine.nextDue() <= f.clock.now())
            f.engine.runDue();
    }
    QCOMPARE(reported.size(), 1);
    const auto report = reported[0][0].value<links::SendReport>();
    QCOMPARE(report.id, links::SendId(9));
    QCOMPARE(report.to.address, kIptux);
    QFETCH(int, outcome);
    QCOMPARE(int(report.outcome), outcome);
    QFETCH(int, reportedAtMs);
    QCOMPARE(reportedAt, reportedAtMs);
    // Every transmission the same packet: the same number.
    QFETCH(int, transmissions);
    QCOMPARE(int(f.sent.size()), transmissions);
    for (const Sent& s : f.sent)
        QCOMPARE(s.datagram, f.sent[0].datagram);
    // Once the outcome is reported, no timer may be left over for this message.
    QVERIFY(!f.engine.nextDue());
}

void IpmsgEngineTest::refusesTooLongAText()
{
    Fixture f;
    // Three UTF-8 bytes a character; the signature "——李四" takes 12.
    const QString most(int(Engine::kMostTextUtf8Bytes - 12) / 3, QChar(u'长'));
    links::OutgoingMessage message = f.message(kIptux, most + QStringLiteral("ab"));
    // Whole characters fill (limit - 12) / 3 places, and "ab" adds two bytes. The sum meets the
    // limit exactly because the limit leaves 2 when divided by 3; after a change of the limit the
    // filler may have to change too.
    QCOMPARE(f.engine.fit(message).bytes, Engine::kMostTextUtf8Bytes);
    QVERIFY(f.engine.fit(message).fits());
    message.body += u'c';
    QVERIFY(!f.engine.fit(message).fits());
    // Refused before anything is transmitted, and reported in the return value.
    QCOMPARE(f.engine.send(1, message).outcome, links::SendOutcome::Failed);
    QVERIFY(f.sent.empty());
}

void IpmsgEngineTest::reportsATransmitFailure()
{
    Fixture f;
    f.transmitFails = true;
    // The reason from the transmit function is handed on unchanged. No peer was announced, so
    // nothing else can be waiting, and the empty nextDue() below shows that a failed send is not
    // tried again.
    const links::SendReport report = f.engine.send(3, f.message(kIptux, QStringLiteral("x")));
    QCOMPARE(report.outcome, links::SendOutcome::Failed);
    QCOMPARE(report.reason, QStringLiteral("Network is unreachable"));
    QVERIFY(!f.engine.nextDue());
}

// Three rows set SendCheckOpt and differ in the result through another bit: with BroadcastOpt or
// AutoRetOpt the request for a receipt is passed over.
void IpmsgEngineTest::receivesMessages_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("receipt");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");

    const int direct = int(links::MessageKind::Direct);
    // The packet's header says "root". The name shown comes from the entry received before it.
    QTest::newRow("iptux, GBK") << kIptuxMessage << true << direct << QStringLiteral("张三")
                                << QStringLiteral("iptux 说 你好");
    // A bare line feed arrives as carriage return and line feed.
    QTest::newRow("UTF8OPT, line feeds")
        << packetFrom(QStringLiteral("1"), 20,
                      ipmsg::SendMsg | ipmsg::SendCheckOpt | ipmsg::Utf8Opt,
                      QStringLiteral("第一行\n第二行").toUtf8())
        << true << direct << QStringLiteral("zhang") << QStringLiteral("第一行\r\n第二行");
    QTest::newRow("broadcast: no receipt")
        << packetFrom(QStringLiteral("1"), 21,
                      ipmsg::SendMsg | ipmsg::SendCheckOpt | ipmsg::BroadcastOpt,
                      platform::encodeText(QStringLiteral("全体")))
        << false << int(links::MessageKind::Broadcast) << QStringLiteral("zhang")
        << QStringLiteral("全体");
    QTest::newRow("auto-reply: no receipt")
        << packetFrom(QStringLiteral("1"), 22,
                      ipmsg::SendMsg | ipmsg::SendCheckOpt | ipmsg::AutoRetOpt, "away")
        << false << direct << QStringLiteral("zhang") << QStringLiteral("away");
    QTest::newRow("no receipt asked")
        << packetFrom(QStringLiteral("1"), 23, ipmsg::SendMsg, "x") << false << direct
        << QStringLiteral("zhang") << QStringLiteral("x");
    // The text ends at the first NUL, and the file list behind it stays out of it. The literal is
    // split there on purpose: written in one piece, "\00" would be a single octal escape and the
    // file's leading 0 would be lost.
    QTest::newRow("a file offer after the text")
        << packetFrom(QStringLiteral("1"), 24,
                      ipmsg::SendMsg | ipmsg::SendCheckOpt | ipmsg::FileAttachOpt,
                      bytes("see file\0"
                            "0:a.txt:1a:65f0c2a1:1:\a"))
        << true << direct << QStringLiteral("zhang") << QStringLiteral("see file");
}

void IpmsgEngineTest::receivesMessages()
{
    QFETCH(QByteArray, datagram);
    QFETCH(bool, receipt);
    Fixture f;
    f.engine.receive(kIptuxEntry, kIptux);
    // Empties the list of the answer to the entry, so that a receipt is the first thing in it.
    f.pass(Engine::kLongestEntryAnswerDelay + 10ms);
    f.sent.clear();
    const bool fromIptux = datagram.startsWith("1_iptux");
    // Rows not from iptux come from an address that never announced itself, so their sender's name
    // is the user name in the packet.
    const QString address = fromIptux ? kIptux : QStringLiteral("10.78.0.30");
    QSignalSpy received(&f.engine, &Engine::messageReceived);
    f.engine.receive(datagram, address);
    QCOMPARE(received.size(), 1);
    const auto message = received[0][0].value<links::Message>();
    QCOMPARE(message.sender.address, address);
    QTEST(message.sender.name, "name");
    QFETCH(int, kind);
    QCOMPARE(int(message.kind), kind);
    QTEST(message.text, "text");
    QVERIFY(!message.headerIncluded);
    QCOMPARE(message.receivedAt, f.clock.wallTime());
    const std::vector<ipmsg::Packet> receipts = f.sentPackets(ipmsg::RecvMsg);
    QCOMPARE(receipts.size(), receipt ? 1u : 0u);
    if (receipt) {
        QCOMPARE(f.sent[0].address, address);
        // A receipt has a number of its own. The number of the message it confirms is its text, in
        // decimal.
        QCOMPARE(ipmsg::messageText(receipts[0]).toByteArray(),
                 QByteArray::number(ipmsg::parsePacket(datagram)->number));
    }
}

// A message is known by address and number together. The total goes from 1 to 2 with a second
// address, and to 3 once a new entry has cleared the numbers remembered for the first.
void IpmsgEngineTest::showsAResentMessageOnce()
{
    Fixture f;
    QSignalSpy received(&f.engine, &Engine::messageReceived);
    f.engine.receive(kIptuxEntry, kIptux);
    // iptux resends when our receipt got lost: each copy is confirmed, one is shown.
    for (int i = 0; i < 4; ++i)
        f.engine.receive(kIptuxMessage, kIptux);
    QCOMPARE(received.size(), 1);
    // sentPackets() picks the receipts by mode, so the waiting answer to the entry does not
    // disturb the count.
    QCOMPARE(f.sentPackets(ipmsg::RecvMsg).size(), 4u);
    // The same number from another computer is another message.
    f.engine.receive(kIptuxMessage, QStringLiteral("10.78.0.13"));
    QCOMPARE(received.size(), 2);
    // A new entry starts the sender's numbers anew (iptux numbers from 1 at each start).
    f.engine.receive(kIptuxEntry, kIptux);
    f.engine.receive(kIptuxMessage, kIptux);
    QCOMPARE(received.size(), 3);
}

void IpmsgEngineTest::answersItsVersion()
{
    Fixture f;
    // Answered at once, also to an address that never announced itself.
    f.engine.receive(packetFrom(QStringLiteral("1"), 5, ipmsg::GetInfo, QByteArray()), kIptux);
    const std::vector<ipmsg::Packet> info = f.sentPackets(ipmsg::SendInfo);
    QCOMPARE(info.size(), 1u);
    QCOMPARE(ipmsg::messageText(info[0]).toByteArray(), Engine::ownVersion());
}

void IpmsgEngineTest::numbersRiseAcrossPrograms()
{
    QTemporaryDir folder;
    // The folders state and ombrel do not exist yet. They have to be made on the way, or the two
    // sources below could not share their numbers.
    const QString path = folder.filePath(QStringLiteral("state/ombrel/number"));
    links::ManualClock clock(QDateTime(QDate(2027, 1, 4), QTime(9, 30), Qt::UTC));
    const quint32 second = quint32(clock.wallTime().toSecsSinceEpoch());
    // The window and a command line, each with its own, one file between them.
    ipmsg::PacketNumbers window(clock, path);
    ipmsg::PacketNumbers commandLine(clock, path);
    // The next number is the larger of the clock's second and the last number in the file plus
    // one. With the clock still, the two sources take turns: second, then + 1, then + 2, with no
    // number given twice.
    QCOMPARE(window.next(), second);
    QCOMPARE(commandLine.next(), second + 1);
    QCOMPARE(window.next(), second + 2);
    // The clock moves past the numbers given: its second it is.
    clock.advance(10s);
    // The file would give + 3, and the clock is at + 10: the larger wins.
    QCOMPARE(commandLine.next(), second + 10);
    // A clock set back gives no lower number, nor does a program started anew.
    links::ManualClock earlier(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC));
    ipmsg::PacketNumbers restarted(earlier, path);
    // A year earlier by the clock, so the file decides: + 10 and one more.
    QCOMPARE(restarted.next(), second + 11);
    // Without its file (a folder that cannot be made) the numbers still rise.
    ipmsg::PacketNumbers homeless(clock, QStringLiteral("/proc/no/such/number"));
    // The first number is not checked, only that the next follows it: the last one is then
    // remembered in memory.
    const quint32 first = homeless.next();
    QCOMPARE(homeless.next(), first + 1);
}

// Runs the tests under a QCoreApplication, so no display is needed. The include below brings in
// the code moc makes for the class; as the class is defined in this source file, it has to come
// after it.
QTEST_GUILESS_MAIN(IpmsgEngineTest)
#include "tst_ipmsg_engine.moc"
