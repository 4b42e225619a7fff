#include "core/core.h"
#include "session/autostart.h"
#include "support/test_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

// A core started for sending alone, as the command line starts it: beside a window's core
// in the same process, as beside a window on the same computer.
class TestSendingOnly : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void startsWithoutLockOrLogOnEntry();
    void refusedWhereNothingListens();
    void sendsBesideAWindow();
    void messageSizeLimit_data();
    void messageSizeLimit();
};

namespace {

const QString kOwnName = QStringLiteral("ombrel-test");
const QString kTime = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");

// What a direct send from ombrel-test with `signature` adds to a message body, in GB18030
// bytes: "|ombrel-test|于", the time, "给您发送的信息：", CR LF, "——" and the signature.
constexpr int kOverheadBytes = 1 + 11 + 1 + 2 + 19 + 16 + 2 + 4;

} // namespace

void TestSendingOnly::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
}

void TestSendingOnly::startsWithoutLockOrLogOnEntry()
{
    Core sender;
    sender.startSendingOnly();
    QCOMPARE(sender.history.text(), QString());
    QVERIFY(!sender.state.instanceAtom.held());
    QVERIFY(!QFile::exists(platform::autostartEntryPath()));
    QCOMPARE(sender.state.hostName, kOwnName);
    QCOMPARE(sender.state.subnetPrefix, QStringLiteral("10.77.0."));
    // A window started afterwards is the one running copy.
    Core window;
    QVERIFY(window.takeInstanceGuard());
}

void TestSendingOnly::refusedWhereNothingListens()
{
    Core sender;
    sender.startSendingOnly();
    sender.sendToTarget(kOwnName, QStringLiteral("有人吗"), QString());
    QTRY_VERIFY(sender.history.text().endsWith(
        QStringLiteral("★★★信息已发送到目标计算机。★★★\r\n"
                       "×××计算机|ombrel-test|没有运行本程序，信息未被接收！请对方启动本程序后"
                       "再发送。×××")));
}

void TestSendingOnly::sendsBesideAWindow()
{
    Core window;
    testing::startCore(window);
    Core sender;
    sender.startSendingOnly();
    QVERIFY2(!sender.history.text().contains(QStringLiteral("×××")),
             qPrintable(sender.history.text()));

    const QString before = window.history.text();
    sender.sendToTarget(kOwnName, QStringLiteral("备份完成\r\n第二行"), QStringLiteral("cron"));
    QTRY_VERIFY(window.history.text().size() > before.size());
    const QString arrived = window.history.text().mid(before.size());
    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(
                                    QStringLiteral("\r\n-{56}\r\n\\|ombrel-test\\|于") + kTime +
                                    QStringLiteral("给您发送的信息：\r\n备份完成\r\n第二行——cron")))
                 .match(arrived)
                 .hasMatch(),
             qPrintable(arrived));
    // The sender reads nothing: no refusal, no arrival of its own.
    QTest::qWait(Core::kRefusalWaitMs);
    QVERIFY(sender.history.text().endsWith(QStringLiteral("★★★信息已发送到目标计算机。★★★")));
}

void TestSendingOnly::messageSizeLimit_data()
{
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("error");
    const QString latinAtLimit(65507 - kOverheadBytes, u'x');
    // Two bytes each in GB18030: the limit counts bytes, not characters.
    const QString chineseAtLimit = u'x' + QString((65507 - kOverheadBytes - 1) / 2, u'汉');
    const QString tooLong = QStringLiteral(
        "信息太长，无法发送：共65508字节，一条信息最多65507字节！请缩短信息，或分几次发送。");
    for (const bool broadcast : {false, true}) {
        const char* kind = broadcast ? "broadcast" : "direct";
        QTest::addRow("%s at the limit", kind) << broadcast << latinAtLimit << QString();
        QTest::addRow("%s in Chinese at the limit", kind)
            << broadcast << chineseAtLimit << QString();
        QTest::addRow("%s one byte over", kind) << broadcast << latinAtLimit + u'x' << tooLong;
    }
}

void TestSendingOnly::messageSizeLimit()
{
    QFETCH(bool, broadcast);
    QFETCH(QString, body);
    QFETCH(QString, error);
    Core window;
    testing::startCore(window);
    Core sender;
    sender.startSendingOnly();
    const QString windowBefore = window.history.text();

    const QString added = testing::historyAddedBy(sender.history, [&] {
        if (broadcast)
            sender.broadcastMessage(body, QString(), {{kOwnName, QString()}});
        else
            sender.sendToTarget(kOwnName, body, QString());
    });

    if (!error.isEmpty()) {
        // Refused before anything was sent, a name lookup included.
        QCOMPARE(added, QStringLiteral("\r\n×××") + error + QStringLiteral("×××"));
        QTest::qWait(100);
        QCOMPARE(window.history.text(), windowBefore);
        return;
    }
    QVERIFY2(!added.contains(QStringLiteral("×××")), qPrintable(added));
    QTRY_VERIFY(window.history.text().size() > windowBefore.size());
    QVERIFY(window.history.text().endsWith(body + QStringLiteral("——")));
}

QTEST_GUILESS_MAIN(TestSendingOnly)
#include "tst_sending_only.moc"
