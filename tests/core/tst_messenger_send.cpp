#include "core/core.h"
#include "support/nmbd_answers.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>

namespace {

const QString kOwnHost = QStringLiteral("ombrel-test"); // 10.77.0.7, from tests/netns-run
const QString kSmb2OnlyAddress = QStringLiteral("10.77.0.8");
const QString kSilentAddress = QStringLiteral("10.77.0.9");

// A real Samba server in this test's namespace, with files of its own under a temporary
// folder. smbd runs as the only process tree of a PID namespace that dies with this test,
// so no smbd outlives it, whatever happens to the test.
class SambaReceiver
{
  public:
    struct Options
    {
        // The only interface smbd binds, so several receivers can each hold port 139 side by side.
        QString address;
        // False leaves the "message command" line out of smb.conf.
        bool acceptsMessages = true;
        // False leaves the minimum protocol at smbd's own default instead of lowering it to NT1.
        bool speaksSmb1 = true;
    };

    explicit SambaReceiver(const Options& options)
    {
        // A failed QVERIFY here only returns from the constructor: the object still exists,
        // without a running smbd. Whoever builds one has to ask QTest::currentTestFailed()
        // afterwards.
        QVERIFY(m_dir.isValid());
        // smbd hands the message file to its command as the guest account.
        QVERIFY(QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ExeOwner | QFile::ReadOther |
                                                        QFile::ExeOther));
        for (const char* folder : {"private", "lock", "state", "cache", "pid", "log", "inbox"})
            QVERIFY(QDir(m_dir.path()).mkdir(QString::fromLatin1(folder)));
        // The guest account's mv creates its file in here. Qt keeps one hex digit each for owner,
        // user, group and others, so 0x7777 is read, write and execute for all four.
        QVERIFY(QFile::setPermissions(m_dir.filePath(QStringLiteral("inbox")),
                                      QFileDevice::Permissions(0x7777)));

        // Both values go in through one arg() call, so a "%1" inside the temporary path would not
        // be replaced in its turn.
        QString config = QStringLiteral(R"([global]
interfaces = %1
bind interfaces only = yes
smb ports = 139
# What a Chinese Windows shows messages in.
dos charset = CP936
unix charset = UTF-8
private dir = %2/private
lock directory = %2/lock
state directory = %2/state
cache directory = %2/cache
pid directory = %2/pid
log file = %2/log/smbd.log
)")
                             .arg(options.address, m_dir.path());
        // Lines appended from here on still belong to [global], the only section. In the message
        // command arg() fills in %1 alone and leaves %s for smbd.
        if (options.speaksSmb1)
            config += QStringLiteral("server min protocol = NT1\n");
        // %s is the name of smbd's own message file, which the command has to remove;
        // the text itself never reaches a shell.
        if (options.acceptsMessages)
            config += QStringLiteral("message command = /bin/mv %s %1\n").arg(receivedFile());
        QFile file(m_dir.filePath(QStringLiteral("smb.conf")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(config.toUtf8());
        // Closing flushes the text, so smbd reads a complete file when it starts.
        file.close();

        m_smbd.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs in the child between fork and exec, and the setting survives the exec: unshare gets
        // SIGKILL when the thread that started it ends, even if the destructor never runs.
        m_smbd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        // Only a child of unshare enters the new PID namespace, hence --fork; --kill-child passes
        // unshare's death on to it. smbd stays in the foreground because it is the namespace's
        // first process, and its exit would end all the others.
        m_smbd.start(QStringLiteral("unshare"),
                     {QStringLiteral("--pid"), QStringLiteral("--fork"),
                      QStringLiteral("--kill-child"), QStringLiteral("--"), QStringLiteral("smbd"),
                      QStringLiteral("--foreground"), QStringLiteral("--no-process-group"),
                      QStringLiteral("--configfile=") + file.fileName()});
        QVERIFY2(m_smbd.waitForStarted(), "cannot start smbd");
        // waitForStarted only tells that unshare was launched; the receiver is usable once port
        // 139 takes a connection.
        QTRY_VERIFY2_WITH_TIMEOUT(listening(options.address), "smbd does not listen", 20000);
    }

    ~SambaReceiver()
    {
        // Killing unshare kills smbd, and with it every process of its PID namespace.
        m_smbd.kill();
        m_smbd.waitForFinished();
    }

    QString receivedFile() const { return m_dir.filePath(QStringLiteral("inbox/received")); }

    // The bytes of the last message the receiver got, once it has run its message command.
    QByteArray takeReceived()
    {
        // Waits up to five seconds, because the file turns up only after smbd has run its command.
        // On failure the returned words differ from any expected message, so the caller's
        // comparison fails and prints them.
        QFile file(receivedFile());
        if (!QTest::qWaitFor([&] { return file.exists(); }, 5000) ||
            !file.open(QIODevice::ReadOnly))
            return "nothing arrived";
        const QByteArray bytes = file.readAll();
        // Removed so that the next row cannot read this message as its own, and so that the
        // refusal rows find no file.
        file.remove();
        return bytes;
    }

  private:
    bool listening(const QString& address)
    {
        // Asked first, so that another server answering on this address does not count once the
        // process has ended.
        if (m_smbd.state() != QProcess::Running)
            return false;
        QTcpSocket probe;
        probe.connectToHost(address, 139);
        return probe.waitForConnected(200);
    }

    // Declared before the process, so it is destroyed after it: the folder goes only when the
    // process object is gone.
    QTemporaryDir m_dir;
    QProcess m_smbd;
};

} // namespace

// The messenger button, against real Samba receivers.
class TestMessengerSend : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void refusedBeforeRunning_data();
    void refusedBeforeRunning();
    void deliversExactly_data();
    void deliversExactly();
    void failureKeepsTheText_data();
    void failureKeepsTheText();
    void chineseNetbiosName();
    void nameTwoComputersClaimIsRefused();

  private:
    QString sendAdds(const QString& target, const QString& body, const QString& signature);
    std::unique_ptr<SambaReceiver> m_accepting;
    std::unique_ptr<SambaReceiver> m_refusing;
    std::unique_ptr<SambaReceiver> m_smb2Only;
    // Nothing takes its pending connections, so a client gets connected and then waits for a reply
    // that never comes.
    QTcpServer m_silent;
    Core* m_core = nullptr;
    std::unique_ptr<QSignalSpy> m_inputCleared;
    std::unique_ptr<QSignalSpy> m_started;
    std::unique_ptr<QSignalSpy> m_ended;
};

void TestMessengerSend::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    // The addresses have to exist on lan0 before smbd and the silent server can bind them. This
    // changes network settings, which is why the namespace check stands first.
    for (const QString& address : {kSmb2OnlyAddress, kSilentAddress})
        QCOMPARE(QProcess::execute(QStringLiteral("ip"),
                                   {QStringLiteral("addr"), QStringLiteral("add"), address + "/24",
                                    QStringLiteral("dev"), QStringLiteral("lan0")}),
                 0);
    m_accepting =
        std::make_unique<SambaReceiver>(SambaReceiver::Options{QStringLiteral("10.77.0.7")});
    // Speaks SMB1 but has no message command, so a send gets past the protocol and fails on the
    // message itself.
    m_refusing = std::make_unique<SambaReceiver>(
        SambaReceiver::Options{QStringLiteral("127.0.0.1"), false, true});
    // The reverse case: a message command is configured, but the minimum protocol is not lowered,
    // so the protocol is what fails.
    m_smb2Only =
        std::make_unique<SambaReceiver>(SambaReceiver::Options{kSmb2OnlyAddress, true, false});
    // The receivers check their own start.
    QVERIFY(!QTest::currentTestFailed());
    // Takes the connection (the kernel completes it) and never answers.
    QVERIFY(m_silent.listen(QHostAddress(kSilentAddress), 139));
}

void TestMessengerSend::cleanupTestCase()
{
    m_accepting.reset();
    m_refusing.reset();
    m_smb2Only.reset();
}

// Qt Test calls this before every data row, so the signal counts and the history start afresh each
// time.
void TestMessengerSend::init()
{
    m_core = new Core;
    testing::startCore(*m_core);
    QVERIFY(m_core->messengerAvailable());
    m_inputCleared = std::make_unique<QSignalSpy>(m_core, &Core::inputCleared);
    m_started = std::make_unique<QSignalSpy>(m_core, &Core::messengerSendStarted);
    m_ended = std::make_unique<QSignalSpy>(m_core, &Core::messengerSendEnded);
}

void TestMessengerSend::cleanup()
{
    delete m_core;
    m_core = nullptr;
}

// The lambda starts the send and the helper collects the history text it adds, so callers compare
// only the lines of this one send.
QString TestMessengerSend::sendAdds(const QString& target, const QString& body,
                                    const QString& signature)
{
    return testing::historyAddedBySend(*m_core,
                                       [&] { m_core->sendViaMessenger(target, body, signature); });
}

void TestMessengerSend::refusedBeforeRunning_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("signature");
    QTest::addColumn<QString>("error");
    const QString oneLine =
        QStringLiteral("信使服务只能发送单行信息！请去掉换行，或改用“发送信息”。");
    const QString tooLong =
        QStringLiteral("信息太长，信使服务无法完整发送！请分成几条发送，或改用“发送信息”。");
    // With the signature "s" the message is the body and 5 bytes ("——" is 4 in CP936).
    QTest::newRow("no target") << ""
                               << "hi"
                               << "s"
                               << "未指定目标计算机！";
    QTest::newRow("no body") << kOwnHost << ""
                             << "s"
                             << "发送内容不能为空！";
    QTest::newRow("line feed") << kOwnHost << "第一行\n第二行"
                               << "s" << oneLine;
    QTest::newRow("CR LF") << kOwnHost << "第一行\r\n第二行"
                           << "s" << oneLine;
    QTest::newRow("CR in signature") << kOwnHost << "hi"
                                     << "老\r王" << oneLine;
    // A lone line break is not an empty body: the answer is the one about single lines.
    QTest::newRow("line break only") << kOwnHost << "\n"
                                     << "s" << oneLine;
    // 1594 + 4 + 1 = 1599 bytes, one more than the longest message that deliversExactly sends.
    QTest::newRow("1599 bytes") << kOwnHost << QString(1594, u'a') << "s" << tooLong;
    // 797 characters of 2 bytes are 1594, and with the 5 bytes again 1599, though the text has
    // only 800 characters: bytes are what counts.
    QTest::newRow("cut inside a character") << kOwnHost << QString(797, u'中') << "s" << tooLong;
    // The signature counts towards the length too: 2 + 4 + 1594 = 1600 bytes.
    QTest::newRow("long signature") << kOwnHost << "hi" << QString(1594, u's') << tooLong;
    QTest::newRow("outside CP936")
        << kOwnHost << "笑😀"
        << "s"
        << "信息中有信使服务无法发送的字符！请去掉这些字符，或改用“发送信息”。";
}

void TestMessengerSend::refusedBeforeRunning()
{
    QFETCH(QString, target);
    QFETCH(QString, body);
    QFETCH(QString, signature);
    QFETCH(QString, error);
    // The whole addition is compared, so a refused send must not leave an echo of the message
    // either.
    QCOMPARE(sendAdds(target, body, signature),
             QStringLiteral("\r\n×××") + error + QStringLiteral("×××"));
    // The input box keeps its text; the button was never disabled.
    QCOMPARE(m_inputCleared->count(), 0);
    QCOMPARE(m_started->count(), 0);
    QVERIFY(!QFile::exists(m_accepting->receivedFile()));
}

void TestMessengerSend::deliversExactly_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("signature");
    QTest::newRow("Chinese") << "今晚七点开会，请准时参加。"
                             << "*在此输入签名*";
    // Each touch would leave its own numbered marker file if a shell ever read the text, and %s or
    // %f would come out changed if smbd expanded them.
    QTest::newRow("shell characters") << "\" ; $(touch /tmp/ombrel-ran-1) \\ ` touch "
                                         "/tmp/ombrel-ran-2 ` | touch /tmp/ombrel-ran-3 & "
                                         "'$(id)' %s %f"
                                      << "; touch /tmp/ombrel-ran-4";
    QTest::newRow("CP936 symbols") << "价格€5·全角　空格"
                                   << "老王";
    // 1593 + 4 + 1 = 1598 bytes, the longest that still goes out.
    QTest::newRow("longest ASCII") << QString(1593, u'a') << "s";
    // 796 × 2 + 5 = 1597 bytes; one more character would make 1599, which is refused.
    QTest::newRow("longest Chinese") << QString(796, u'中') << "s";
}

void TestMessengerSend::deliversExactly()
{
    QFETCH(QString, body);
    QFETCH(QString, signature);
    const QString added = sendAdds(kOwnHost, body, signature);

    // Only the time may vary. The body is escaped because the shell row is full of characters that
    // mean something in a pattern.
    const QRegularExpression expected(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(QStringLiteral("\r\n") + separatorLine() +
                                   QStringLiteral("\r\n您于")) +
        QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d") +
        QRegularExpression::escape(
            QStringLiteral("通过信使服务发送给|ombrel-test|的信息：\r\n") + body +
            QStringLiteral("\r\n★★★正在通过信使服务发送信息，请稍候……★★★"
                           "\r\n★★★信息已成功发送到计算机|ombrel-test|★★★"))));
    QVERIFY2(expected.match(added).hasMatch(), qPrintable(added.right(300)));
    // The message travels in CP936, but the receiver's unix charset is UTF-8, so the file is
    // compared with the UTF-8 form.
    QCOMPARE(m_accepting->takeReceived(), (body + QStringLiteral("——") + signature).toUtf8());
    QCOMPARE(m_inputCleared->count(), 1);
    QCOMPARE(m_started->count(), 1);
    QCOMPARE(m_ended->count(), 1);
    for (int marker = 1; marker <= 4; ++marker)
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/ombrel-ran-%1").arg(marker)));
}

void TestMessengerSend::failureKeepsTheText_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no message command")
        << "localhost"
        << ""
        << "目标计算机没有开启信使服务，不接收信使信息。请改用“发送信息”（对方须运行本程序）。";
    QTest::newRow("no SMB1")
        << kSmb2OnlyAddress << ""
        << "目标计算机不支持信使服务所用的SMB1协议。请改用“发送信息”（对方须运行本程序）。";
    QTest::newRow("never answers")
        << kSilentAddress << ""
        << "目标计算机没有应答，发送超时。请确认对方已开机并连在本网络上，稍后再试。";
    // A loopback address that no receiver binds, so the connection is refused at once.
    QTest::newRow("nothing listens")
        << "127.0.0.3"
        << ""
        << "目标计算机拒绝了连接：它没有打开文件共享服务。请对方打开文件共享，或改用“发送信息”。";
    // Inside the /24 of lan0 but assigned to nobody, so no host answers for it.
    QTest::newRow("unreachable address")
        << "10.77.0.99"
        << ""
        << "无法连接目标计算机：它可能没有开机，或不在本网络中。请确认后再试。";
    QTest::newRow("unknown name") << "nosuchpc"
                                  << ""
                                  << "找不到这个名字的计算机。请检查计算机名是否写对。";
    // An empty path column keeps PATH as it is. Here it changes only after init() has found the
    // messenger available, so the program goes missing at the moment of sending.
    QTest::newRow("no smbclient")
        << kOwnHost << "/nonexistent"
        << "找不到smbclient程序，请先安装smbclient（sudo apt install smbclient）。";
}

void TestMessengerSend::failureKeepsTheText()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFETCH(QString, reason);
    const QByteArray originalPath = qgetenv("PATH");
    if (!path.isEmpty())
        qputenv("PATH", path.toUtf8());
    const QString body = QStringLiteral("你在吗？");
    const QString added = sendAdds(target, body, QStringLiteral("s"));
    // Put back before the first check: a failing QVERIFY returns at once and would leave the later
    // rows without their programs.
    qputenv("PATH", originalPath);

    // Unlike a refusal, a failed send has already echoed the message, so the error follows the
    // echo and the waiting line. The time in between is left unchecked.
    const QString tail = QStringLiteral("\r\n") + body +
                         QStringLiteral("\r\n★★★正在通过信使服务发送信息，请稍候……★★★"
                                        "\r\n×××使用信使服务发送信息到计算机|") +
                         target + QStringLiteral("|失败！×××\r\n×××") + reason +
                         QStringLiteral("×××");
    QVERIFY2(added.endsWith(tail), qPrintable(added));
    QVERIFY(
        added.startsWith(QStringLiteral("\r\n") + separatorLine() + QStringLiteral("\r\n您于")));
    QCOMPARE(m_inputCleared->count(), 0);
    QCOMPARE(m_started->count(), 1);
    // The end is signalled after a failure as well, once for the one start.
    QCOMPARE(m_ended->count(), 1);
}

void TestMessengerSend::chineseNetbiosName()
{
    // Picked in the list, where a NetBIOS answer put it; smbclient is told CP936.
    m_core->pickComputer({QStringLiteral("财务室"), QStringLiteral("10.77.0.7")});
    const QString added =
        sendAdds(QStringLiteral("财务室"), QStringLiteral("报表"), QStringLiteral("s"));
    QVERIFY2(added.endsWith(QStringLiteral("★★★信息已成功发送到计算机|财务室|★★★")),
             qPrintable(added));
    QCOMPARE(m_accepting->takeReceived(), QStringLiteral("报表——s").toUtf8());
}

void TestMessengerSend::nameTwoComputersClaimIsRefused()
{
    // Two computers answer the NetBIOS broadcast for WINBOX, from addresses of the LAN.
    QUdpSocket query;
    QVERIFY(query.bind(QHostAddress::AnyIPv4, 137, QUdpSocket::ShareAddress));
    std::vector<std::unique_ptr<QUdpSocket>> claimants;
    for (const QString& address : {kSmb2OnlyAddress, kSilentAddress}) {
        claimants.push_back(std::make_unique<QUdpSocket>());
        QVERIFY(claimants.back()->bind(QHostAddress(address), 137, QUdpSocket::ShareAddress));
    }
    connect(&query, &QUdpSocket::readyRead, &query, [&] {
        while (query.hasPendingDatagrams()) {
            const QNetworkDatagram request = query.receiveDatagram();
            const quint16 id = quint16(quint8(request.data()[0]) << 8 | quint8(request.data()[1]));
            for (std::size_t i = 0; i < claimants.size(); ++i) {
                QByteArray answer = testing::withTransactionId(testing::kNmbdNameQuery, id);
                answer.back() = char(20 + i);
                claimants[i]->writeDatagram(answer, request.senderAddress(),
                                            quint16(request.senderPort()));
            }
        }
    });
    const QString added =
        sendAdds(QStringLiteral("WINBOX"), QStringLiteral("你好"), QStringLiteral("s"));
    QVERIFY2(added.endsWith(QStringLiteral(
                 "\r\n×××使用信使服务发送信息到计算机|WINBOX|失败！×××"
                 "\r\n×××局域网中有多台计算机名为|WINBOX|：10.78.0.20、10.78.0.21，"
                 "不知道该发给哪一台，信息未发送！请在计算机列表中点选要发给的那一台，"
                 "或在目标计算机中输入它的地址。×××")),
             qPrintable(added));
    QCOMPARE(m_inputCleared->count(), 0);
    QCOMPARE(m_ended->count(), 1);
}

QTEST_GUILESS_MAIN(TestMessengerSend)
#include "tst_messenger_send.moc"
