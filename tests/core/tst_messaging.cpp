#include "core/core.h"
#include "core/message_text.h"
#include "files/text_codec.h"
#include "lan/network_services.h"
#include "links/ombrel/wire_format.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QUdpSocket>

#include <memory>

using namespace links::ombrel;

// The message text, the direct send and the arrival of datagrams, on a started core
// whose endpoint is bound to the program's port.
class TestMessaging : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void buildMessageText_data();
    void buildMessageText();
    void directMessageBytes();
    void lineBreaksGoAsCrLf_data();
    void lineBreaksGoAsCrLf();
    void linesForATerminal_data();
    void linesForATerminal();
    void timeTextHasSeconds();
    void parseReceivedDatagram_data();
    void parseReceivedDatagram();
    void sendRefused_data();
    void sendRefused();
    void sendToOwnName();
    void datagramArrives_data();
    void datagramArrives();
    void replyGoesToTheExactName();
    void keptTargetStillGoesToTheExactName();
    void floodBeyondTheLimitIsCounted();
    void floodingSenderIsNamedWithItsCount();
    // Last: the core's socket is gone afterwards.
    void receiverLossIsShown();

  private:
    QString history() const { return m_core->history.text(); }
    void sendRaw(const QByteArray& datagram);
    QString receiveShown(const QByteArray& datagram);
    // Messages shown and counted as thrown away in the history's text after `before`.
    qsizetype shownOrCounted(const QString& before) const;

    Core* m_core = nullptr;
    std::unique_ptr<QSignalSpy> m_inputCleared;
    std::unique_ptr<QSignalSpy> m_targetChanged;
    QUdpSocket m_peer;
};

namespace {

const QString kSeparatorBlock = QStringLiteral("\r\n") + QString(56, u'-') + QStringLiteral("\r\n");
const QString kTime = QStringLiteral(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d))");
const QString kOwnName = QStringLiteral("ombrel-test");
const QString kNotFoundRemedy =
    QStringLiteral("！请检查计算机名是否写对、对方是否已开机并连在本网络上；"
                   "也可以点击“刷新网上邻居”，再从列表中选择。");

QByteArray gb18030(const char* hex)
{
    return QByteArray::fromHex(hex);
}

} // namespace

void TestMessaging::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_core = new Core;
    testing::startCore(*m_core);
}

void TestMessaging::cleanupTestCase()
{
    delete m_core;
}

void TestMessaging::init()
{
    m_inputCleared = std::make_unique<QSignalSpy>(m_core, &Core::inputCleared);
    m_targetChanged = std::make_unique<QSignalSpy>(m_core, &Core::targetChanged);
}

void TestMessaging::buildMessageText_data()
{
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("expected");
    const QString time = QStringLiteral("2026-01-02 03:04:05");
    QTest::newRow("direct") << false << "hello"
                            << "*在此输入签名*"
                            << "|PC01|于" + time + "给您发送的信息：\r\nhello——*在此输入签名*";
    QTest::newRow("broadcast differs only in the kind phrase")
        << true << "hello"
        << "*在此输入签名*"
        << "|PC01|于" + time + "发布的广播信息：\r\nhello——*在此输入签名*";
    QTest::newRow("empty signature ends with the dashes")
        << false << "hi"
        << ""
        << "|PC01|于" + time + "给您发送的信息：\r\nhi——";
    QTest::newRow("multi-line body with bars")
        << false << "a|b\r\n第二行|"
        << "张三"
        << "|PC01|于" + time + "给您发送的信息：\r\na|b\r\n第二行|——张三";
}

void TestMessaging::buildMessageText()
{
    QFETCH(bool, broadcast);
    QFETCH(QString, body);
    QFETCH(QString, signature);
    QFETCH(QString, expected);
    const QString text = ::buildMessageText(
        broadcast ? MessageKind::Broadcast : MessageKind::Direct, QStringLiteral("PC01"),
        QStringLiteral("2026-01-02 03:04:05"), body, signature);
    QCOMPARE(text, expected);
    // The receiver finds the sender whatever the body holds.
    QCOMPARE(::parseReceivedDatagram(platform::encodeText(text)).sender, QStringLiteral("PC01"));
}

void TestMessaging::directMessageBytes()
{
    const QByteArray expected = "|PC01|" + gb18030("d3da") + "2026-01-02 03:04:05" +
                                gb18030("b8f8c4fab7a2cbcdb5c4d0c5cfa2a3ba") + "\r\nhello" +
                                gb18030("a1aaa1aa") + "*" + gb18030("d4dab4cbcae4c8ebc7a9c3fb") +
                                "*";
    QCOMPARE(platform::encodeText(::buildMessageText(
                 MessageKind::Direct, QStringLiteral("PC01"), QStringLiteral("2026-01-02 03:04:05"),
                 QStringLiteral("hello"), QStringLiteral("*在此输入签名*"))),
             expected);
}

void TestMessaging::lineBreaksGoAsCrLf_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::newRow("none") << "一行"
                          << "一行";
    QTest::newRow("LF") << "甲\n乙\n"
                        << "甲\r\n乙\r\n";
    QTest::newRow("CR LF kept") << "甲\r\n乙"
                                << "甲\r\n乙";
    QTest::newRow("mixed, at both ends") << "\n甲\r\n\n乙\n"
                                         << "\r\n甲\r\n\r\n乙\r\n";
    QTest::newRow("lone CR kept") << "甲\r乙\r\r\n"
                                  << "甲\r乙\r\r\n";
    QTest::newRow("only breaks") << "\n\n\n"
                                 << "\r\n\r\n\r\n";
}

void TestMessaging::lineBreaksGoAsCrLf()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QCOMPARE(withCrLfLineBreaks(typed), sent);
}

void TestMessaging::linesForATerminal_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain, with the message format's own characters")
        << "★★★广播消息被发送到下列计算机：|pc-a|C:\\共享　文件|★★★"
        << "★★★广播消息被发送到下列计算机：|pc-a|C:\\共享　文件|★★★";
    QTest::newRow("escape and C1 controls, which terminals obey") << "|a\x1b[2Jb\u009b31mc|"
                                                                  << "|a<U+001B>[2Jb<U+009B>31mc|";
    QTest::newRow("direction, zero width, separators")
        << "|WIN\u202eXOB|W\u200bB|L\u2028P\u2029|"
        << "|WIN<U+202E>XOB|W<U+200B>B|L<U+2028>P<U+2029>|";
    QTest::newRow("outside the BMP, and unassigned") << "😀\U000E0001\U0010FFFF"
                                                     << "😀<U+E0001><U+10FFFF>";
}

void TestMessaging::linesForATerminal()
{
    QFETCH(QString, line);
    QFETCH(QString, shown);
    QCOMPARE(visibleLine(line), shown);
}

void TestMessaging::timeTextHasSeconds()
{
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = timeText();
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(kTime)).match(text).hasMatch(),
             qPrintable(text));
    const QDateTime read = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(read >= before && read <= QDateTime::currentDateTime());
}

void TestMessaging::parseReceivedDatagram_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasSender");
    QTest::addColumn<QString>("sender");
    QTest::newRow("direct") << QByteArray("|PC01|rest") << "|PC01|rest" << true << "PC01";
    QTest::newRow("bars after the second stay in the text")
        << QByteArray("|PC01|a|b|c") << "|PC01|a|b|c" << true << "PC01";
    QTest::newRow("no bar") << QByteArray("hello") << "hello" << false << "";
    QTest::newRow("one bar: the rest is the second part")
        << QByteArray("x|PC01") << "x|PC01" << true << "PC01";
    QTest::newRow("empty sender") << QByteArray("||rest") << "||rest" << true << "";
    QTest::newRow("empty datagram") << QByteArray() << "" << false << "";
    QTest::newRow("read up to the first zero byte")
        << QByteArray("|PC01|ab\0|PC02|cd", 17) << "|PC01|ab" << true << "PC01";
    QTest::newRow("zero byte first") << QByteArray("\0|PC01|", 7) << "" << false << "";
    // 東 and 運 end in the bytes of "|" and "\": only decoded text is split.
    QTest::newRow("東 and 運 in the sender")
        << "|" + gb18030("967cdf5c") + "|" + gb18030("967c") << "|東運|東" << true << "東運";
    QTest::newRow("invalid GB18030 is shown, not dropped")
        << "|PC01|" + gb18030("ff80") << "|PC01|" + QString(2, QChar::ReplacementCharacter) << true
        << "PC01";
    QTest::newRow("character cut off at the end")
        << "|PC01|a" + gb18030("b8") << "|PC01|a" + QString(QChar::ReplacementCharacter) << true
        << "PC01";
    QTest::newRow("a thousand bars") << QByteArray(1000, '|') << QString(1000, u'|') << true << "";
}

void TestMessaging::parseReceivedDatagram()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, text);
    QFETCH(bool, hasSender);
    QFETCH(QString, sender);
    const ReceivedMessage message = ::parseReceivedDatagram(datagram);
    QCOMPARE(message.text, text);
    QCOMPARE(message.sender.has_value(), hasSender);
    if (hasSender)
        QCOMPARE(*message.sender, sender);
}

void TestMessaging::sendRefused_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    QTest::newRow("no target, no body: the target is tested first") << ""
                                                                    << ""
                                                                    << "未指定目标计算机！";
    QTest::newRow("no target") << ""
                               << "hello"
                               << "未指定目标计算机！";
    QTest::newRow("no body") << kOwnName << ""
                             << "发送内容不能为空！";
    QTest::newRow("unknown name") << "nosuchpc"
                                  << "hello"
                                  << QStringLiteral("找不到目标计算机|nosuchpc|") + kNotFoundRemedy;
    QTest::newRow("larger than any datagram")
        << kOwnName << QString(70000, u'x')
        << "信息太长，无法发送：共70070字节，一条信息最多65507字节！请缩短信息，或分几次发送。";
    // Without leave to broadcast, the network refuses to send to a broadcast address.
    QTest::newRow("send fails")
        << "255.255.255.255"
        << "hello"
        << "信息发送错误！请检查本机的网络连接，并确认信息不太长，然后重新发送。";
}

void TestMessaging::sendRefused()
{
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(QString, error);
    const QString before = history();
    const QString hostName = m_core->state.hostName;

    testing::historyAddedBySend(
        *m_core, [&] { m_core->sendToTarget(target, body, QStringLiteral("*在此输入签名*")); });

    QCOMPARE(history(), before + QStringLiteral("\r\n×××") + error + QStringLiteral("×××"));
    // The input box keeps its text, the target box its name.
    QCOMPARE(m_inputCleared->count(), 0);
    QCOMPARE(m_targetChanged->count(), 0);
    QCOMPARE(m_core->state.hostName, hostName);
    // Nothing was sent, so nothing arrives.
    QTest::qWait(50);
    QCOMPARE(history(), before + QStringLiteral("\r\n×××") + error + QStringLiteral("×××"));
}

void TestMessaging::sendToOwnName()
{
    const QString before = history();

    // The four-line echo as the send ends; the input box is cleared, the target kept.
    const QString echo = testing::historyAddedBySend(*m_core, [&] {
        m_core->sendToTarget(kOwnName, QStringLiteral("第一行|x\r\n第二行"),
                             QStringLiteral("张三"));
    });
    const QRegularExpression echoPattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(kSeparatorBlock + QStringLiteral("您于")) + kTime +
        QRegularExpression::escape(
            QStringLiteral("发送给|ombrel-test|的信息：\r\n第一行|x\r\n第二行\r\n"
                           "★★★信息已发送到目标计算机。★★★"))));
    QVERIFY2(echoPattern.match(echo).hasMatch(), qPrintable(echo));
    QCOMPARE(m_inputCleared->count(), 1);

    // The program then receives its own message.
    QTRY_VERIFY(history().size() > before.size() + echo.size());
    const QString arrived = history().mid(before.size() + echo.size());
    const QRegularExpression arrivalPattern(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(kSeparatorBlock + QStringLiteral("|ombrel-test|于")) + kTime +
        QRegularExpression::escape(
            QStringLiteral("给您发送的信息：\r\n第一行|x\r\n第二行——张三"))));
    QVERIFY2(arrivalPattern.match(arrived).hasMatch(), qPrintable(arrived));
    QCOMPARE(m_targetChanged->takeFirst(), QVariantList{kOwnName});
}

void TestMessaging::sendRaw(const QByteArray& datagram)
{
    QCOMPARE(m_peer.writeDatagram(datagram, QHostAddress::LocalHost,
                                  platform::udpPortOf(m_core->state.listenPort)),
             datagram.size());
}

// Sends `datagram` to the window and gives what it appended after the separator line.
QString TestMessaging::receiveShown(const QByteArray& datagram)
{
    const QString before = history();
    sendRaw(datagram);
    [&] { QTRY_VERIFY(history().size() > before.size()); }();
    const QString added = history().mid(before.size());
    if (!added.startsWith(kSeparatorBlock))
        return QStringLiteral("(no separator) ") + added;
    return added.mid(kSeparatorBlock.size());
}

void TestMessaging::datagramArrives_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("target");

    const QByteArray message =
        "|PC02|" + platform::encodeText(QStringLiteral("于2026-01-02 03:04:05给您发送的信息："
                                                       "\r\n你好|朋友|！\r\n再见——李四"));
    QTest::newRow("message") << message << platform::decodeText(message) << "PC02";
    QTest::newRow("broadcast") << platform::encodeText(QStringLiteral(
                                      "|PC03|于2026-01-02 03:04:05发布的广播信息：\r\n通知——"))
                               << "|PC03|于2026-01-02 03:04:05发布的广播信息：\r\n通知——"
                               << "PC03";
    QTest::newRow("東 and 運") << "|" + gb18030("967cdf5c") + "|" + gb18030("967c") + "|x"
                               << "|東運|東|x"
                               << "東運";
    // A header that names no computer: the target box shows where the message came from.
    QTest::newRow("empty datagram") << QByteArray() << ""
                                    << "127.0.0.1";
    QTest::newRow("no bar") << QByteArray("hello") << "hello"
                            << "127.0.0.1";
    QTest::newRow("empty header") << QByteArray("||x") << "||x"
                                  << "127.0.0.1";
    QTest::newRow("an address as header") << QByteArray("|10.62.5.99|x") << "|10.62.5.99|x"
                                          << "127.0.0.1";
    QTest::newRow("embedded zeros") << QByteArray("|PC04|ab\0\0|X|", 14) << "|PC04|ab"
                                    << "PC04";
    QTest::newRow("invalid GB18030")
        << "|PC05|" + gb18030("80ff81") << "|PC05|" + QString(3, QChar::ReplacementCharacter)
        << "PC05";
    QTest::newRow("a thousand bars")
        << "|PC06" + QByteArray(999, '|') << "|PC06" + QString(999, u'|') << "PC06";
    // Bidirectional controls would reorder the target box; the history keeps them.
    const QString disguised =
        QStringLiteral("|pc\u202Egnp.exe|于2026-01-02 03:04:05给您发送的信息："
                       "\r\n你好——李四");
    QTest::newRow("name with a right-to-left override")
        << platform::encodeText(disguised) << disguised << "pc<U+202E>gnp.exe";
    const QString everyControl =
        QStringLiteral("|\u202Aa\u202Bb\u202Cc\u202Dd\u2066e\u2067f\u2068g\u2069\u200F|x");
    QTest::newRow("every bidirectional control")
        << platform::encodeText(everyControl) << everyControl
        << "<U+202A>a<U+202B>b<U+202C>c<U+202D>d<U+2066>e<U+2067>f<U+2068>g<U+2069><U+200F>";
    // Characters that would let a name pass for another in the target box.
    const QString lookAlike = QStringLiteral("|W\u200BIN\u2028B\u007FO\\X\u3164|x");
    QTest::newRow("name with invisible characters")
        << platform::encodeText(lookAlike) << lookAlike
        << "W<U+200B>IN<U+2028>B<U+007F>O<U+005C>X<U+3164>";
    const QString spaced = QStringLiteral("| WIN\u00A0BOX\u3000 |x");
    QTest::newRow("name with spaces")
        << platform::encodeText(spaced) << spaced << "<U+0020>WIN<U+00A0>BOX<U+3000><U+0020>";
    const QString plain = QStringLiteral("|张三的电脑 pc-1 😀|x");
    QTest::newRow("name as it is") << platform::encodeText(plain) << plain << "张三的电脑 pc-1 😀";
    // 65,507 bytes: the most an IPv4 UDP datagram can carry.
    const QByteArray largest = "|PC07|" + QByteArray(65507 - 6, 'x');
    QTest::newRow("largest datagram") << largest << QString::fromLatin1(largest) << "PC07";
}

void TestMessaging::datagramArrives()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, shown);
    QFETCH(QString, target);
    QSignalSpy arrived(m_core, &Core::messageArrived);
    QCOMPARE(receiveShown(datagram), shown);
    QCOMPARE(arrived.count(), 1);
    QCOMPARE(m_targetChanged->takeFirst(), QVariantList{target});
    QCOMPARE(m_inputCleared->count(), 0);
}

void TestMessaging::receiverLossIsShown()
{
    QVERIFY(testing::replaceUdpSocketOfPort(40027));
    // Wakes the reader, which waits on the socket it had.
    sendRaw("x");
    QTRY_VERIFY2(
        history().endsWith(QStringLiteral(
            "\r\n×××通信端口40027停止了接收，将收不到别人发送给您的信息！请重新启动程序。×××")),
        qPrintable(history().right(100)));
}

qsizetype TestMessaging::shownOrCounted(const QString& before) const
{
    static const QRegularExpression dropped(
        QStringLiteral("\r\n×××(?:同时到达的信息太多，来不及接收|来自[0-9.]+的信息太多)，"
                       "共?丢弃了(\\d+)条信息！[^×]*×××"));
    const QString added = history().mid(before.size());
    qsizetype counted = 0;
    for (auto match = dropped.globalMatch(added); match.hasNext();)
        counted += match.next().captured(1).toLongLong();
    return added.count(kSeparatorBlock) + counted;
}

// More than the memory kept for waiting datagrams arrives while the core's thread serves no
// event: what is thrown away is said, and every datagram is either shown or counted. Seven
// senders share it, each within what one sender may send.
void TestMessaging::floodBeyondTheLimitIsCounted()
{
    // Texts that end at once (a zero byte first), so the history stays small.
    const QByteArray datagram(60000, '\0');
    constexpr int kSenders = 7;
    // 101 MB in all: beyond the 64 MiB the queue holds, and each sender within its 16 MiB.
    constexpr int kEach = 240;
    QUdpSocket senders[kSenders];
    for (int s = 0; s < kSenders; ++s)
        QVERIFY(senders[s].bind(QHostAddress(QStringLiteral("127.0.0.%1").arg(11 + s)), 0));
    const QString before = history();
    for (int i = 0; i < kEach; ++i) {
        for (QUdpSocket& sender : senders)
            QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost,
                                          platform::udpPortOf(m_core->state.listenPort)),
                     datagram.size());
        // Room for the reader, which takes them as fast as memory allows.
        if (i % 2 == 1)
            QThread::msleep(5);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shownOrCounted(before), qsizetype(kSenders * kEach), 20000);
    QVERIFY(history()
                .mid(before.size())
                .contains(QStringLiteral("×××同时到达的信息太多，来不及接收，丢弃了")));
    QVERIFY(!history().mid(before.size()).contains(QStringLiteral("的信息太多，丢弃了")));
}

// A sender far beyond what anyone types has the excess thrown away as it comes, counted in
// one line that names it.
void TestMessaging::floodingSenderIsNamedWithItsCount()
{
    QUdpSocket flooder;
    QVERIFY(flooder.bind(QHostAddress(QStringLiteral("127.0.0.9")), 0));
    const QByteArray datagram("|flood|x");
    constexpr int kCount = 30000;
    const QString before = history();
    for (int i = 0; i < kCount; ++i) {
        QCOMPARE(flooder.writeDatagram(datagram, QHostAddress::LocalHost,
                                       platform::udpPortOf(m_core->state.listenPort)),
                 datagram.size());
        // Fifty at a time, well within the kernel's buffer: the sender's allowance throws
        // the excess away, not the kernel, even on two busy cores.
        if (i % 50 == 49)
            QThread::msleep(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(shownOrCounted(before), qsizetype(kCount), 20000);
    const QString added = history().mid(before.size());
    static const QRegularExpression named(
        QStringLiteral("\r\n×××来自127\\.0\\.0\\.9的信息太多，共丢弃了(\\d+)条信息！"
                       "对方发送得异常频繁，可能出了故障，请联系对方或网络管理员。×××"));
    const QRegularExpressionMatch match = named.match(added);
    QVERIFY2(match.hasMatch(), qPrintable(added.right(300)));
    // One final count; a flood that outlasts a second (a loaded machine) is also told while it
    // lasts, and what the kernel dropped meanwhile in lines of its own.
    QCOMPARE(added.count(QStringLiteral("共丢弃了")), 1);
    QCOMPARE(added.count(QStringLiteral("的信息太多")),
             1 + added.count(QStringLiteral("来自127.0.0.9的信息太多，到目前已丢弃")) +
                 added.count(QStringLiteral("同时到达的信息太多")));
    QVERIFY(match.captured(1).toLongLong() > 0);
}

void TestMessaging::replyGoesToTheExactName()
{
    receiveShown(platform::encodeText(QStringLiteral("|pc\u202Egnp.exe|hi")));
    QCOMPARE(m_targetChanged->takeFirst(), QVariantList{QStringLiteral("pc<U+202E>gnp.exe")});

    // The box still shows the sender's visible form: the reply goes to the exact name.
    const auto sendTo = [this](const QString& target) {
        return testing::historyAddedBySend(*m_core, [&] {
            m_core->sendToTarget(target, QStringLiteral("你好"), QStringLiteral("老王"));
        });
    };
    const QString echo = sendTo(QStringLiteral("pc<U+202E>gnp.exe"));
    QVERIFY2(echo.contains(QStringLiteral("发送给|pc\u202Egnp.exe|的信息：")), qPrintable(echo));
    // It went back where the message came from: this computer, which receives it.
    QTRY_VERIFY(history().endsWith(QStringLiteral("给您发送的信息：\r\n你好——老王")));
    QCOMPARE(m_targetChanged->takeLast(), QVariantList{QStringLiteral("ombrel-test")});
    // A name the user typed goes out as typed.
    QCOMPARE(sendTo(QStringLiteral("pc<U+202E>gnp")),
             QStringLiteral("\r\n×××找不到目标计算机|pc<U+202E>gnp|%1×××").arg(kNotFoundRemedy));
    // The later sender without controls replaced the remembered name.
    QCOMPARE(
        sendTo(QStringLiteral("pc<U+202E>gnp.exe")),
        QStringLiteral("\r\n×××找不到目标计算机|pc<U+202E>gnp.exe|%1×××").arg(kNotFoundRemedy));
}

// While the user writes, an arrival is shown but leaves the target: the box still shows the
// earlier sender, and the reply goes to that sender's exact name.
void TestMessaging::keptTargetStillGoesToTheExactName()
{
    receiveShown(platform::encodeText(QStringLiteral("|pc\u202Egnp.exe|hi")));
    QCOMPARE(m_targetChanged->takeFirst(), QVariantList{QStringLiteral("pc<U+202E>gnp.exe")});

    m_core->keepTarget(true);
    QCOMPARE(receiveShown(QByteArray("|pc-c|me too")), QStringLiteral("|pc-c|me too"));
    QVERIFY(m_targetChanged->isEmpty());
    const QString echo = testing::historyAddedBySend(*m_core, [&] {
        m_core->sendToTarget(QStringLiteral("pc<U+202E>gnp.exe"), QStringLiteral("你好"),
                             QStringLiteral("老王"));
    });
    QVERIFY2(echo.contains(QStringLiteral("发送给|pc\u202Egnp.exe|的信息：")), qPrintable(echo));
    // The text went where the box said, this computer; its own arrival keeps the target too.
    QTRY_VERIFY(history().endsWith(QStringLiteral("给您发送的信息：\r\n你好——老王")));
    QVERIFY(m_targetChanged->isEmpty());

    m_core->keepTarget(false);
    receiveShown(QByteArray("|pc-c|still there?"));
    QCOMPARE(m_targetChanged->takeFirst(), QVariantList{QStringLiteral("pc-c")});
}

QTEST_GUILESS_MAIN(TestMessaging)
#include "tst_messaging.moc"
