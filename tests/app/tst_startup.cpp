/*
 * Drives MainWindow through its start, its single-instance check and its exit, with real sockets,
 * files, mounts and child processes. A responder installed once answers the message boxes with
 * m_answer and records them in m_boxes, which is emptied after each test. The window tests prepare
 * the surroundings, start a window and then read its history text, state and own link. What they
 * change for the whole process or namespace, such as PATH, the host name, lan0 or /etc/hosts, they
 * put back before the first comparison, because a failed check leaves the test function at once.
 */
#include "app/dialogs.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "files/text_codec.h"
#include "history/credits.h"
#include "session/autostart.h"
#include "session/instance_lock.h"
#include "session/running_copy.h"
#include "support/window_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontInfo>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <memory>
#include <unistd.h>

// The startup sequence, the single-instance guard and the exit paths.
class TestStartup : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanup();
    void windowAfterStartup();
    void subnetPrefixOf_data();
    void subnetPrefixOf();
    void ownAddress_data();
    void ownAddress();
    void noAddressAtAll();
    void portTaken();
    void portTakenByAnotherProgram();
    void autostartEntry();
    void triedCopyLeavesLogOnAlone();
    void inBuildTree_data();
    void inBuildTree();
    void autostartLeavesAFileNotOurs_data();
    void autostartLeavesAFileNotOurs();
    void autostartNeverWritesThroughALink_data();
    void autostartNeverWritesThroughALink();
    void autostartKeepsTheUsersChoice_data();
    void autostartKeepsTheUsersChoice();
    void desktopExecQuoting_data();
    void desktopExecQuoting();
    void messengerButtonFollowsSmbclient_data();
    void messengerButtonFollowsSmbclient();
    void secondCopyIsRefused();
    void secondCopyShowsTheRunningWindow();
    void exitConfirmation_data();
    void exitConfirmation();

  private:
    static void run(const QString& program, const QStringList& arguments);
    // The boxes asked for during the current test, in order. A size of 1 therefore means exactly
    // one box since the test began.
    QList<dialogs::MessageBoxRequest> m_boxes;
    // What the responder answers. cleanup() does not reset it, so a test that changes it has to
    // set it back to Ok.
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
};

void TestStartup::run(const QString& program, const QStringList& arguments)
{
    // execute() waits for the program and returns a negative number if it cannot start or crashes,
    // so that fails here as well. The check returns from run() only: the calling test is marked as
    // failed but still goes on to its restoring steps.
    QCOMPARE(QProcess::execute(program, arguments), 0);
}

void TestStartup::initTestCase()
{
    // The tests below take lan0 down, rename the host and mount over /etc/hosts, which must not
    // happen to the machine they run on.
    REQUIRE_OWN_NETWORK_NAMESPACE();
    // Answers at once, so no box waits for a user. m_answer is read when a box is asked for, which
    // lets a test choose the answer after its window has started.
    dialogs::setMessageBoxResponder([this](const dialogs::MessageBoxRequest& request) {
        m_boxes.append(request);
        return m_answer;
    });
}

void TestStartup::cleanup()
{
    m_boxes.clear();
}

void TestStartup::windowAfterStartup()
{
    MainWindow window;
    testing::startWindow(window);

    // Compared as a whole, not by its end: a start without trouble writes the greeting and nothing
    // else, so any additional line fails here.
    QCOMPARE(window.core().history.text(),
             QStringLiteral("★★★欢迎使用局域网即时通信系统★★★\r\n★★★作者：") +
                 credits::authorName() + QStringLiteral(" 网站：") + credits::webAddress() +
                 QStringLiteral("★★★"));
    QCOMPARE(testing::controls(window).titleLabel->text(),
             QStringLiteral("局域网即时通信(OMBREL)v0.1--") + credits::creditsText());
    QCOMPARE(window.geometry(), QRect(50, 50, 639, 458));
    // Named after the program and this computer, in the task bar and the tray.
    QCOMPARE(window.windowTitle(), QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test"));
    // The window's Chinese face comes with a rule that turns its hinting off.
    QCOMPARE(window.font().family(), QStringLiteral("WenQuanYi Micro Hei"));
    QCOMPARE(window.font().hintingPreference(), QFont::PreferNoHinting);
    QCOMPARE(testing::controls(window).titleLabel->font().hintingPreference(),
             QFont::PreferNoHinting);
    // Arial's metric-compatible face, not whichever sans face fontconfig falls back on.
    QCOMPARE(QFontInfo(testing::controls(window).aboutLink->font()).family(),
             QStringLiteral("Liberation Sans"));
    QCOMPARE(window.core().state.hostName, QStringLiteral("ombrel-test"));
    QCOMPARE(window.core().state.subnetPrefix, QStringLiteral("10.77.0."));
    // Larger than a 16-bit port number can be. Its low 16 bits are 760923 - 11 * 65536 = 40027,
    // the port that the tests below occupy and send to.
    QCOMPARE(window.core().state.listenPort, 760923);
    QCOMPARE(window.core().state.scanLimit, 254);
    QCOMPARE(testing::controls(window).progressBar->maximum(), 254);
    // A complete start ends with both the instance lock and the receiving socket held. The tests
    // of refused copies and of a taken port check the opposite.
    QVERIFY(window.core().state.instanceAtom.held());
    QVERIFY(window.core().ownLink().isReceiving());
    QVERIFY(!testing::controls(window).cancelRefreshButton->isEnabled());
    QVERIFY(m_boxes.isEmpty());
}

void TestStartup::subnetPrefixOf_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("10.0.0.7") << "10.0.0.7"
                              << "10.0.0.";
    QTest::newRow("192.168.1.254") << "192.168.1.254"
                                   << "192.168.1.";
    QTest::newRow("three parts") << "1.2.3"
                                 << "1.2.3.";
    QTest::newRow("two parts") << "10.0"
                               << "";
    QTest::newRow("nothing") << ""
                             << "";
}

void TestStartup::subnetPrefixOf()
{
    QFETCH(QString, address);
    QFETCH(QString, prefix);
    // The leading :: is needed: without it the name would mean this test function, which hides the
    // free function under test.
    QCOMPARE(::subnetPrefixOf(address), prefix);
}

void TestStartup::ownAddress_data()
{
    QTest::addColumn<QString>("hostsLine");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("host name resolves") << "10.77.0.7\tombrel-test"
                                        << "10.77.0.";
    QTest::newRow("Debian's loopback name") << "127.0.1.1\tombrel-test"
                                            << "10.77.0.";
    // Leaves only the localhost line in the file, so the hosts file has no address for the
    // computer's own name.
    QTest::newRow("host name unknown") << ""
                                       << "10.77.0.";
    // The LAN interface's address, whatever the hosts file says.
    QTest::newRow("another address") << "192.168.5.20\tombrel-test"
                                     << "10.77.0.";
}

void TestStartup::ownAddress()
{
    QFETCH(QString, hostsLine);
    QFETCH(QString, prefix);

    QTemporaryDir dir;
    QFile hosts(dir.filePath(QStringLiteral("hosts")));
    QVERIFY(hosts.open(QIODevice::WriteOnly));
    hosts.write(("127.0.0.1\tlocalhost\n" + hostsLine + u'\n').toUtf8());
    // Writes out the buffered text, so that the window reads the complete file once it is mounted.
    hosts.close();
    // The bind mount lays the temporary file over /etc/hosts without changing the real one. It has
    // to be there before the window starts, as the prefix is worked out during the start.
    run(QStringLiteral("mount"),
        {QStringLiteral("--bind"), hosts.fileName(), QStringLiteral("/etc/hosts")});

    MainWindow window;
    testing::startWindow(window);
    // Comes before the comparison, which would return on failure and leave the mount in place for
    // the tests that follow.
    run(QStringLiteral("umount"), {QStringLiteral("/etc/hosts")});
    QCOMPARE(window.core().state.subnetPrefix, prefix);
}

void TestStartup::noAddressAtAll()
{
    run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                               QStringLiteral("lan0"), QStringLiteral("down")});
    // The name is changed along with the interface, so that looking up the host name cannot supply
    // an address in the interface's place.
    run(QStringLiteral("hostname"), {QStringLiteral("nowhere")});
    MainWindow window;
    testing::startWindow(window);
    // Both changes are undone before anything is checked, because other tests expect the name
    // ombrel-test and lan0's prefix 10.77.0.
    run(QStringLiteral("hostname"), {QStringLiteral("ombrel-test")});
    run(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"),
                               QStringLiteral("lan0"), QStringLiteral("up")});

    // Having no address does not stop the start: the prefix stays empty and one line after the
    // greeting tells the user.
    QCOMPARE(window.core().state.subnetPrefix, QString());
    QVERIFY(window.core().history.text().endsWith(
        QStringLiteral("★★★\r\n×××找不到本机的网络地址，无法刷新计算机列表！"
                       "请检查网线或无线网络是否已连接，连上后本程序会自动刷新计算机列表。×××")));
}

namespace {

// The line expected in the history when the port is taken, including the line break that separates
// it from the text before it. The first arg() fills %1 with the program and the second fills %2
// with the process number. The user is fixed as root, the owner the tests expect for the holding
// process.
QString portTakenLine(const QString& program, qint64 processId)
{
    return QStringLiteral("\r\n×××无法打开通信端口40027，将收不到别人发送给您的信息！"
                          "端口被程序“%1”（进程号%2，用户root）占用，请关闭这个程序。"
                          "本程序会不断重试，端口空出后自动开始接收。×××")
        .arg(program)
        .arg(processId);
}

// Starts with its own line break, so it can be appended directly to the expected error line. A
// match of the two together proves that nothing was written between them.
const QString kPortOpened =
    QStringLiteral("\r\n★★★已打开通信端口40027，现在可以收到别人发送给您的信息了。★★★");

} // namespace

void TestStartup::portTaken()
{
    // Held by pointer so that the port can be freed in the middle of the test while the window
    // lives on.
    auto other = std::make_unique<QUdpSocket>();
    QVERIFY(other->bind(QHostAddress::AnyIPv4, 40027));
    MainWindow window;
    testing::startWindow(window);
    QVERIFY(!window.core().ownLink().isReceiving());
    QVERIFY(window.core().startedWithErrors());
    // The socket above belongs to this very process, so the line must name the test program and
    // its own process number.
    const QString error =
        portTakenLine(QStringLiteral("tst_startup"), QCoreApplication::applicationPid());
    // The stars in front are the end of the greeting, which shows that the error follows it
    // directly. On failure only the last 200 characters are printed.
    QVERIFY2(window.core().history.text().endsWith(QStringLiteral("★★★") + error),
             qPrintable(window.core().history.text().right(200)));

    // Still held a while later: no second line.
    QTest::qWait(2500);
    // The window goes on trying to open the port during the wait, and a failed retry must not add
    // to the history.
    QVERIFY(window.core().history.text().endsWith(error));
    other.reset();
    // Nothing tells the window that the port is free. It finds out at its next retry, for which
    // five seconds are allowed.
    QTRY_VERIFY_WITH_TIMEOUT(window.core().ownLink().isReceiving(), 5000);
    QVERIFY(window.core().history.text().endsWith(error + kPortOpened));

    // And messages arrive from then on.
    QUdpSocket peer;
    const QString message =
        QStringLiteral("|pc-b|于2026-12-13 08:00:00给您发送的信息：\r\n端口空出来了");
    // writeDatagram() returns a number of bytes, so the size to compare with is that of the
    // encoded text, not the number of characters.
    QCOMPARE(peer.writeDatagram(platform::encodeText(message), QHostAddress::LocalHost, 40027),
             platform::encodeText(message).size());
    // A message is set off from what stands before it by a line of 56 dashes and then appears as
    // it was sent, header line included.
    QTRY_VERIFY(window.core().history.text().endsWith(error + kPortOpened + QStringLiteral("\r\n") +
                                                      QString(56, u'-') + QStringLiteral("\r\n") +
                                                      message));
}

void TestStartup::portTakenByAnotherProgram()
{
    // A dual-stack IPv6 socket holds the IPv4 port too.
    QProcess holder;
    // The script keeps the port for as long as its standard input is open: after printing "bound"
    // it blocks in read(). That gives the test control over both moments, when the port is taken
    // and when it is freed.
    holder.start(QStringLiteral("python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import socket, sys\n"
                                 "s = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)\n"
                                 "s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
                                 "s.bind(('::', 40027))\n"
                                 "print('bound', flush=True)\n"
                                 "sys.stdin.read()\n")});
    // Waits for a whole line, however the output is split up. Starting the window before "bound"
    // has arrived could let it win the port.
    while (!holder.canReadLine())
        QVERIFY(holder.waitForReadyRead(10000));
    QCOMPARE(holder.readLine(), QByteArray("bound\n"));
    MainWindow window;
    testing::startWindow(window);
    const QString error = portTakenLine(QStringLiteral("python3"), holder.processId());
    QVERIFY2(window.core().history.text().endsWith(error),
             qPrintable(window.core().history.text().right(200)));

    // End of input lets the script's read() return. The process then ends, and the system closes
    // its socket.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(window.core().ownLink().isReceiving(), 5000);
    QVERIFY(window.core().history.text().endsWith(error + kPortOpened));
}

namespace {

// What desktop-file-validate finds wrong with the written log-on entry; "" when nothing.
QString entryComplaints()
{
    QProcess validator;
    // Takes in both output channels, so a complaint counts whichever one the validator writes it
    // to.
    validator.setProcessChannelMode(QProcess::MergedChannels);
    validator.start(QStringLiteral("desktop-file-validate"), {platform::autostartEntryPath()});
    if (!validator.waitForFinished())
        return QStringLiteral("desktop-file-validate did not run");
    const QString complaints = QString::fromUtf8(validator.readAll());
    // A failing exit code makes the result non-empty even if the validator printed nothing.
    // Callers can therefore compare with an empty string alone.
    return validator.exitCode() == 0 ? complaints : complaints + QStringLiteral(" (failed)");
}

} // namespace

void TestStartup::autostartEntry()
{
    QFile::remove(platform::autostartEntryPath());
    MainWindow window;
    // Has to come before the start, which is when the entry is written. triedCopyLeavesLogOnAlone
    // leaves this call out and expects no entry.
    window.core().requestAutostart();
    testing::startWindow(window);

    // The entry must go to the configuration folder set for the test, not to that of the user who
    // runs it.
    QVERIFY(platform::autostartEntryPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    QFile entry(platform::autostartEntryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(entry.readAll()).split(u'\n');
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(
        lines.contains(QStringLiteral("Exec=\"%1\"").arg(QCoreApplication::applicationFilePath())));
    // TryExec takes the bare path, whereas the path in Exec is quoted.
    QVERIFY(lines.contains(QStringLiteral("TryExec=") + QCoreApplication::applicationFilePath()));
    QVERIFY(lines.contains(QStringLiteral("X-GNOME-Autostart-enabled=true")));

    // The next start finds the entry right and leaves the file as it is.
    entry.close();
    // A date far in the past makes a rewrite visible, even one with the same content made within
    // the same clock tick.
    const QDateTime longAgo(QDate(2020, 1, 1), QTime(0, 0));
    // Setting the time needs an open file, and ReadWrite keeps the content where WriteOnly alone
    // would empty it.
    QVERIFY(entry.open(QIODevice::ReadWrite));
    const QByteArray written = entry.readAll();
    QVERIFY(entry.setFileTime(longAgo, QFileDevice::FileModificationTime));
    entry.close();
    // The same path as at the start above, so there is nothing to update.
    QCOMPARE(platform::registerAutostart(QCoreApplication::applicationFilePath()),
             platform::Autostart::Unchanged);
    QCOMPARE(QFileInfo(entry.fileName()).lastModified(), longAgo);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(), written);
}

// This test runs from its build tree, as `make run` and the demo do: a copy on trial.
void TestStartup::triedCopyLeavesLogOnAlone()
{
    QFile::remove(platform::autostartEntryPath());
    MainWindow window;
    testing::startWindow(window);

    QVERIFY(!QFile::exists(platform::autostartEntryPath()));
    // The folder may be there already, but then it has to be empty: a start that was not asked to
    // register leaves nothing in it.
    QVERIFY(!QFile::exists(QFileInfo(platform::autostartEntryPath()).path()) ||
            QDir(QFileInfo(platform::autostartEntryPath()).path()).isEmpty());
    // Leaving the log-on alone is no error, so no line marked with crosses may mention it.
    QVERIFY(!window.core().history.text().contains(QStringLiteral("×××")));
}

void TestStartup::inBuildTree_data()
{
    // `cache` and `program` are paths below a temporary root; an empty `cache` means that no build
    // tree is set up.
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("inTree");
    QTest::newRow("the build tree's own") << "build/CMakeCache.txt"
                                          << "build/ombrel" << true;
    // The cache file lies two folders above the one that holds the program, so the program's own
    // folder is not the only one that counts.
    QTest::newRow("a test beside it") << "build/CMakeCache.txt"
                                      << "build/tests/app/tst" << true;
    // A build tree that is merely a neighbour does not count: build/ is not among the folders
    // above prefix/usr/bin.
    QTest::newRow("installed under a prefix") << "build/CMakeCache.txt"
                                              << "prefix/usr/bin/ombrel" << false;
    QTest::newRow("installed, no tree anywhere") << ""
                                                 << "usr/local/bin/ombrel" << false;
    // The slash at the end makes the test create a folder of that name instead of a file, and it
    // is expected to count just the same.
    QTest::newRow("a folder named like the file") << "build/CMakeCache.txt/"
                                                  << "build/bin/ombrel" << true;
}

void TestStartup::inBuildTree()
{
    QFETCH(QString, cache);
    QFETCH(QString, program);
    QFETCH(bool, inTree);
    QTemporaryDir root;
    const QDir dir(root.path());
    if (!cache.isEmpty()) {
        QVERIFY(dir.mkpath(QFileInfo(cache).path()));
        if (cache.endsWith(u'/'))
            QVERIFY(dir.mkpath(cache));
        else
            QVERIFY(QFile(dir.filePath(cache)).open(QIODevice::WriteOnly));
    }
    QVERIFY(dir.mkpath(QFileInfo(program).path()));
    // Opening for writing creates an empty file, which is closed again at the end of the
    // statement. The program only has to exist; it is never run.
    QVERIFY(QFile(dir.filePath(program)).open(QIODevice::WriteOnly));

    QCOMPARE(platform::inBuildTree(dir.filePath(program)), inTree);
    QVERIFY(!platform::inBuildTree(QStringLiteral("/usr/bin/ombrel")));
}

void TestStartup::autostartLeavesAFileNotOurs_data()
{
    QTest::addColumn<QByteArray>("start");
    // The size up to which the content is padded. 0, or any number below the length of `start`,
    // leaves the content as it is.
    QTest::addColumn<qint64>("size");
    const QByteArray entry = "[Desktop Entry]\nType=Application\nExec=other\nHidden=true\n";
    QTest::newRow("100 MB") << entry << qint64(100) * 1024 * 1024;
    // 65537 bytes, a single byte above 64 * 1024 = 65536, must already be refused.
    QTest::newRow("just over 64 KB") << entry << qint64(64 * 1024 + 1);
    // The literal is split because \x would otherwise take the E as another hex digit. The length
    // is given because the bytes include zeros, at which a plain conversion would stop.
    QTest::newRow("binary") << QByteArray("\x7f"
                                          "ELF\x02\x01\x01\0\0\0\xff\xfe",
                                          12)
                            << qint64(4096);
    // The byte \xc4 announces a two-byte UTF-8 character, but \xe3 cannot be its second byte, so
    // the text does not decode.
    QTest::newRow("not UTF-8") << entry + "Name=\xc4\xe3\xba\xc3\n" << qint64(0);
}

void TestStartup::autostartLeavesAFileNotOurs()
{
    QFETCH(QByteArray, start);
    QFETCH(qint64, size);
    // Text lines up to `size`: too big to be an entry, yet nothing else wrong with it.
    QByteArray content = start;
    if (content.size() < size) {
        // Each line is 10 + 53 + 1 = 64 bytes. For 65537 bytes the 56-byte entry lacks 65481;
        // 65481 / 64 is 1023, plus one makes 1024 lines, and the surplus is cut off. The extra
        // line covers the remainder of the division.
        const QByteArray padding = "X-Padding=" + QByteArray(53, 'x') + '\n';
        content += padding.repeated((size - content.size()) / padding.size() + 1);
        content.truncate(size);
    }
    const QString path = platform::autostartEntryPath();
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();

    MainWindow window;
    window.core().requestAutostart();
    testing::startWindow(window);

    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must keep its exact bytes although an entry was asked for. The Hidden=true in the
    // text rows does not make it one to update.
    QVERIFY(file.readAll() == content);
    file.close();
    QVERIFY2(window.core().history.text().endsWith(
                 QStringLiteral(
                     "★★★\r\n×××登录自动运行文件%1不是本程序的，未改动它！"
                     "要本程序在登录时自动运行，请删除或改名这个文件，然后重新启动本程序。×××")
                     .arg(path)),
             qPrintable(window.core().history.text().right(200)));
    // Otherwise the next test that asks for an entry would find this file in its way.
    QFile::remove(path);
}

namespace {

// Where a link at the entry's path leads.
enum class LinkTo {
    OwnFile,    // a text file of the user's own
    OthersFile, // a file another user owns
    Nowhere,    // a file that does not exist
};

} // namespace

// Lets a QVariant carry the type, as the data column and QFETCH need. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(LinkTo)

void TestStartup::autostartNeverWritesThroughALink_data()
{
    QTest::addColumn<LinkTo>("linkTo");
    QTest::addColumn<bool>("ownedByAnother");
    QTest::addColumn<QString>("what");
    const QString link = QStringLiteral("是一个符号链接，本程序不经由链接写入文件");
    QTest::newRow("link to the user's own file") << LinkTo::OwnFile << false << link;
    QTest::newRow("link to another user's file") << LinkTo::OthersFile << false << link;
    QTest::newRow("link to nowhere") << LinkTo::Nowhere << false << link;
    // No link is made in this row. OwnFile only makes sure that the target exists, because it is
    // copied to the entry's path before the copy changes owner.
    QTest::newRow("another user's file")
        << LinkTo::OwnFile << true << QStringLiteral("属于另一个用户");
}

// The entry's path is only ever replaced when it holds a file of the user's own; a link or
// another user's file stays as it is, and so does whatever a link leads to.
void TestStartup::autostartNeverWritesThroughALink()
{
    QFETCH(LinkTo, linkTo);
    QFETCH(bool, ownedByAnother);
    QFETCH(QString, what);
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("notes.txt"));
    const QByteArray notes = "my own notes\n";
    // For Nowhere the target is left out, which makes the link below a dangling one.
    if (linkTo != LinkTo::Nowhere) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(notes);
    }
    const QString path = platform::autostartEntryPath();
    // QFile::copy() and QFile::link() do not replace an existing file, so a leftover entry would
    // make them fail.
    QFile::remove(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    if (ownedByAnother) {
        QVERIFY(QFile::copy(target, path));
        // Giving a file away fails where the user namespace has no such user. The row is then
        // skipped, since without a second owner it would test nothing.
        if (chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            QSKIP("no other user in this user namespace");
    } else {
        QVERIFY(QFile::link(target, path));
    }
    if (linkTo == LinkTo::OthersFile &&
        chown(QFile::encodeName(target).constData(), 65534, 65534) != 0)
        QSKIP("no other user in this user namespace");
    const QFileInfo before(path);

    MainWindow window;
    window.core().requestAutostart();
    testing::startWindow(window);

    const QFileInfo after(path);
    QCOMPARE(after.isSymLink(), before.isSymLink());
    QCOMPARE(after.ownerId(), before.ownerId());
    if (linkTo != LinkTo::Nowhere) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), notes);
    } else {
        // Opening a dangling link for writing creates the file it points to, so a target that now
        // exists would give such a write away.
        QVERIFY(!QFile::exists(target));
    }
    // Section -1 is the text after the last line break, that is, the newest history line. The
    // two-argument arg() fills both places in one pass, so a percent sign in the path is not taken
    // for a placeholder.
    QCOMPARE(
        window.core().history.text().section(u'\n', -1),
        QStringLiteral("×××登录自动运行文件%1%2，未改动它！"
                       "要本程序在登录时自动运行，请删除或改名这个文件，然后重新启动本程序。×××")
            .arg(path, what));
    QFile::remove(path);
}

void TestStartup::autostartKeepsTheUsersChoice_data()
{
    // `choice` is the last line of an existing entry, and `kept` tells whether that line counts as
    // the user's decision against the automatic start.
    QTest::addColumn<QString>("choice");
    QTest::addColumn<bool>("kept");
    QTest::newRow("hidden") << "Hidden=true" << true;
    QTest::newRow("turned off in the session") << "X-GNOME-Autostart-enabled=false" << true;
    QTest::newRow("turned on") << "X-GNOME-Autostart-enabled=true" << false;
}

void TestStartup::autostartKeepsTheUsersChoice()
{
    QFETCH(QString, choice);
    QFETCH(bool, kept);
    // An entry of an older place of the program, as a session's settings leave it.
    const QByteArray old = "[Desktop Entry]\nType=Application\nName=局域网即时通信\n"
                           "TryExec=/old/place/ombrel\nExec=\"/old/place/ombrel\"\n" +
                           choice.toUtf8() + "\n";
    QFile entry(platform::autostartEntryPath());
    QVERIFY(entry.open(QIODevice::WriteOnly));
    entry.write(old);
    entry.close();

    const QString path = QStringLiteral("/opt/my apps/ombrel");
    // The entry still names the program's old place, so it is rewritten in every row, even where
    // the user has turned it off.
    QCOMPARE(platform::registerAutostart(path), platform::Autostart::Written);

    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray written = entry.readAll();
    const QByteArray refreshed = QByteArray(old)
                                     .replace("/old/place/ombrel\"", "/opt/my apps/ombrel\"")
                                     .replace("/old/place/ombrel", "/opt/my apps/ombrel");
    if (kept) {
        // Only the two paths may change. Everything else stays byte for byte, so refreshing the
        // entry does not turn the automatic start back on.
        QCOMPARE(written, refreshed);
    } else {
        // The three checks fix the beginning, the two path lines and the end, and leave open what
        // stands between them.
        QVERIFY(written.startsWith("[Desktop Entry]\nType=Application\nName=局域网即时通信\n"));
        QVERIFY(written.contains("\nTryExec=/opt/my apps/ombrel\nExec=\"/opt/my apps/ombrel\"\n"));
        QVERIFY(written.endsWith("\nX-GNOME-Autostart-enabled=true\n"));
        // The old line has to be replaced: adding a new one would leave the key in the entry
        // twice.
        QCOMPARE(written.count("TryExec="), 1);
    }
    QCOMPARE(entryComplaints(), QString());
}

// The expected values pass through two layers of escaping. Quoting an Exec argument puts a
// backslash before a quote, dollar, backquote or backslash, and the rules for string values in the
// file then double every backslash.
void TestStartup::desktopExecQuoting_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/ombrel"
                           << "\"/usr/bin/ombrel\"";
    QTest::newRow("blank") << "/opt/my apps/ombrel"
                           << "\"/opt/my apps/ombrel\"";
    // In the file each of the three characters has two backslashes before it: one from the
    // quoting, doubled by the string rules.
    QTest::newRow("quote, dollar, backquote") << "/a\"b$c`d"
                                              << "\"/a\\\\\"b\\\\$c\\\\`d\"";
    // One backslash in the path becomes two through the quoting and four in the file.
    QTest::newRow("backslash") << "/a\\b"
                               << "\"/a\\\\\\\\b\"";
    // A percent sign starts a field code in Exec, so a literal one is written twice.
    QTest::newRow("percent") << "/100%/ombrel"
                             << "\"/100%%/ombrel\"";
    QTest::newRow("chinese") << "/home/用户/ombrel"
                             << "\"/home/用户/ombrel\"";
}

void TestStartup::desktopExecQuoting()
{
    QFETCH(QString, path);
    QFETCH(QString, exec);
    QCOMPARE(platform::desktopExecValue(path), exec);

    // The format's own validator has the last word on the quoting of the written entry.
    QCOMPARE(platform::registerAutostart(path), platform::Autostart::Written);
    // The paths of the rows all differ, so the call above has rewritten the entry and the
    // validator judges this row's quoting, not an earlier one's.
    QCOMPARE(entryComplaints(), QString());
}

void TestStartup::messengerButtonFollowsSmbclient_data()
{
    QTest::addColumn<bool>("installed");
    QTest::newRow("smbclient on PATH") << true;
    QTest::newRow("no smbclient") << false;
}

void TestStartup::messengerButtonFollowsSmbclient()
{
    QFETCH(bool, installed);
    QTemporaryDir bin;
    if (installed) {
        QFile tool(bin.filePath(QStringLiteral("smbclient")));
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\n");
        // A command is looked up on PATH as an executable file, so the script needs the execute
        // bit to be found. What it does is of no concern.
        tool.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    }
    const QByteArray savedPath = qgetenv("PATH");
    // Replaces PATH instead of adding to it: an smbclient installed on the machine would otherwise
    // be found in the row that expects none.
    qputenv("PATH", QFile::encodeName(bin.path()));
    MainWindow window;
    testing::startWindow(window);
    // Put back before the checks, since a failed one returns and would leave the rest of the run
    // without its programs. The button's state was settled during the start.
    qputenv("PATH", savedPath);
    QPushButton* button = testing::controls(window).messengerButton;
    QCOMPARE(button->isEnabled(), installed);
    if (installed) {
        QCOMPARE(button->toolTip(), QString());
        return;
    }
    // The greyed button says why, under the mouse and to a screen reader.
    const QString why = QStringLiteral("找不到smbclient程序，不能使用信使服务发送。"
                                       "请先安装smbclient（sudo apt install smbclient），"
                                       "然后重新启动本程序。");
    QCOMPARE(button->toolTip(), why);
    QCOMPARE(button->accessibleDescription(), why);
    // The simulated mouse needs a window that is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::mouseMove(button);
    QTRY_COMPARE(testing::controls(window).statusLine->text(), why);
}

void TestStartup::secondCopyIsRefused()
{
    QFile::remove(platform::autostartEntryPath());
    // Only the lock is taken, with no window behind it, so nobody listens where the second copy
    // will knock.
    platform::InstanceLock first = platform::InstanceLock::acquire(Core::kInstanceName);
    QVERIFY(first.held());

    // A copy that holds the lock but has no door (an older one) never answers.
    MainWindow second;
    QElapsedTimer waited;
    waited.start();
    QVERIFY(!second.runStartupSequence());
    // The loop ends by itself with status 0: a refused copy leaves quietly and does not report a
    // failure.
    QCOMPARE(QCoreApplication::exec(), 0);
    // With nothing to connect to, the copy gives up early and does not sit out the whole time
    // allowed for an answer.
    QVERIFY(waited.elapsed() < platform::RunningCopy::kAnswerWaitMs);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].text,
             QStringLiteral("程序已在运行，但它没有应答。请在任务栏或托盘中找到它的窗口。"));
    QCOMPARE(m_boxes[0].title, QStringLiteral("局域网即时通信(OMBREL)v0.1"));
    QCOMPARE(m_boxes[0].icon, QMessageBox::Information);
    // Refused before touching the window, the network or the log-on entry.
    QCOMPARE(second.core().history.text(), QString());
    QVERIFY(!second.core().ownLink().isReceiving());
    QVERIFY(!QFile::exists(platform::autostartEntryPath()));
    QVERIFY(!second.core().state.instanceAtom.held());

    // With the lock free again a new copy must start normally, even while the refused one still
    // exists. A refusal therefore may not keep hold of the name.
    first.release();
    MainWindow third;
    testing::startWindow(third);
}

void TestStartup::secondCopyShowsTheRunningWindow()
{
    // A socket file a crashed copy left behind does not keep the next one from its door.
    const QString door = platform::instanceFilePath(Core::kInstanceName, QStringLiteral(".socket"));
    QFile stale(door);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();

    MainWindow running;
    testing::startWindow(running);
    running.onFirstActivation();
    // Without a tray (offscreen) it is minimized, not hidden.
    running.hideMainWindow();
    QVERIFY(running.isMinimized());
    // For its owner alone.
    QVERIFY(QFileInfo(door).exists());
    // Masks out the six permission bits of group and others; none of them may be set.
    QCOMPARE(QFileInfo(door).permissions() &
                 (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                  QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());

    MainWindow second;
    QVERIFY(!second.runStartupSequence());
    // Both windows live in this process, so this one loop serves the copy that asks and the copy
    // that answers.
    QCOMPARE(QCoreApplication::exec(), 0);
    // Shown before the box: the box says where the window is, and no tray shows an icon here.
    QCOMPARE(m_boxes.size(), 1);
    // Differs from the text in secondCopyIsRefused: here the running copy has answered and shown
    // itself.
    QCOMPARE(m_boxes[0].text, QStringLiteral("程序已在运行，它的窗口已显示在屏幕上。"));
    QVERIFY(running.isVisible());
    QVERIFY(!running.isMinimized());
    QVERIFY(!running.windowHidden());
    QVERIFY(!second.isVisible());
}

void TestStartup::exitConfirmation_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    // Whether the answer ends the program, and with it the event loop.
    QTest::addColumn<bool>("ends");
    QTest::newRow("No keeps running") << QMessageBox::No << false;
    QTest::newRow("Yes ends") << QMessageBox::Yes << true;
}

void TestStartup::exitConfirmation()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, ends);

    // Held by pointer because the Yes row destroys the window before the lock is probed.
    auto window = std::make_unique<MainWindow>();
    testing::startWindow(*window);
    m_answer = answer;
    // Yes ends the event loop with status 0; after No it runs on until told otherwise.
    QTimer::singleShot(0, window.get(), [&] {
        // Clicked from within the loop, because a request to quit has no effect before exec() is
        // running.
        QTest::mouseClick(testing::controls(*window).exitButton, Qt::LeftButton);
        // Status 1 tells the test's own way out from the window's: after No the loop must still be
        // running for this call to end it.
        if (!ends)
            QCoreApplication::exit(1);
    });
    QCOMPARE(QCoreApplication::exec(), ends ? 0 : 1);
    // Comes before the checks, so that a failed one does not leave Yes or No as the answer for the
    // tests that follow.
    m_answer = QMessageBox::Ok;

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes[0].title, QStringLiteral("确认退出"));
    QCOMPARE(m_boxes[0].text,
             QStringLiteral("您确定要退出吗？ 如果退出，你将不能收到别人发送给您的信息！"));
    QCOMPARE(m_boxes[0].icon, QMessageBox::Question);
    QCOMPARE(m_boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
    // No is preselected, so pressing Enter by reflex keeps the program running.
    QCOMPARE(m_boxes[0].defaultButton, QMessageBox::No);
    // The lock goes with its owner, as the program's window goes when its loop has ended.
    QVERIFY(window->core().state.instanceAtom.held());
    if (ends)
        window.reset();
    // The name is spelled out instead of taken from Core::kInstanceName, so a change of that
    // constant alone makes the No row fail here.
    platform::InstanceLock probe =
        platform::InstanceLock::acquire(QStringLiteral("ombrel.net.zindle"));
    // After No the window still lives and holds the lock, so the probe finds it taken, although
    // both are in the same process. After Yes the window is gone and the probe gets the lock.
    QCOMPARE(probe.takenByAnotherCopy(), !ends);
    probe.release();
}

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
