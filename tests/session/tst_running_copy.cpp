// The running copy's door as the command line uses it: a command runs in the copy and its
// lines and exit status come back; a caller that sends anything but one well-formed request
// is cut off without anything run; the request is read strictly.
#include "cli/request.h"
#include "session/running_copy.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// Both ends live in this process: m_copy serves the socket, and the test calls it. Replies
// therefore arrive only while the event loop runs, which is why the tests wait rather than check
// at once.
class TestRunningCopy : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void commandRunsInTheCopy();
    void noCopyRunsNothing();
    void hostileCallerIsCutOff_data();
    void hostileCallerIsCutOff();
    void requestIsReadStrictly_data();
    void requestIsReadStrictly();

  private:
    std::unique_ptr<QTemporaryDir> m_runtime;
    QByteArray m_runtimeDir;
    std::unique_ptr<platform::RunningCopy> m_copy;
    QList<QJsonObject> m_requests;
};

namespace {
const QString kName = QStringLiteral("ombrel-door-test");
}

void TestRunningCopy::init()
{
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    m_runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    // Set before open(), so that the socket is made in this test's folder, where
    // hostileCallerIsCutOff() looks for it.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
    m_requests.clear();
    m_copy = std::make_unique<platform::RunningCopy>();
    QVERIFY(m_copy->open(
        kName, [] { return true; },
        [this](const QJsonObject& request, platform::CommandReply* reply) {
            // Every request that gets through is recorded, so an empty m_requests proves nothing
            // was run. The handler prints one ordinary line and one error line, then ends with 3,
            // a status unlikely to be mistaken for a default. It also disposes of the reply, with
            // deleteLater() so that the object outlasts this call.
            m_requests << request;
            reply->print(QStringLiteral("★★★信息已送达计算机|张三|。★★★"), false);
            reply->print(QStringLiteral("×××错误×××"), true);
            reply->end(3);
            reply->deleteLater();
        }));
}

void TestRunningCopy::cleanup()
{
    // The copy goes first, while its folder still exists.
    m_copy.reset();
    qputenv("XDG_RUNTIME_DIR", m_runtimeDir);
    m_runtime.reset();
}

void TestRunningCopy::commandRunsInTheCopy()
{
    const QJsonObject request{{QStringLiteral("command"), QStringLiteral("list")}};
    QList<QPair<QString, bool>> printed;
    // The outer optional tells whether the callback has run at all, the inner one holds the exit
    // status. A plain optional could not tell "not yet answered" from "ended without a status".
    std::optional<std::optional<int>> ended;
    platform::RunningCopy::askToRun(
        kName, request, this,
        [&](const QString& line, bool error) {
            printed.append({line, error});
        },
        [&](std::optional<int> status) { ended = status; });
    QTRY_VERIFY2(ended.has_value(), "the command's end came back");
    QCOMPARE(*ended, std::optional<int>(3));
    // Compares order as well as text, and that each line kept its error flag on the way.
    QCOMPARE(printed,
             (QList<QPair<QString, bool>>{{QStringLiteral("★★★信息已送达计算机|张三|。★★★"), false},
                                          {QStringLiteral("×××错误×××"), true}}));
    QCOMPARE(m_requests, QList<QJsonObject>{request});
}

void TestRunningCopy::noCopyRunsNothing()
{
    // Closes the door that init() opened but leaves the folder, so the caller finds nobody
    // listening.
    m_copy.reset();
    std::optional<std::optional<int>> ended;
    platform::RunningCopy::askToRun(
        kName, {}, this, [](const QString&, bool) {},
        [&](std::optional<int> status) { ended = status; });
    QTRY_VERIFY2(ended.has_value(), "the missing copy was told");
    // The callback did run, but with no status: that is how a caller learns there was no copy to
    // run its command.
    QCOMPARE(*ended, std::optional<int>());
}

void TestRunningCopy::hostileCallerIsCutOff_data()
{
    QTest::addColumn<QByteArray>("sent");
    // The first three rows end in a line break, so each is a complete line refused for its
    // content. The last has none and is 13 bytes longer than kLongestRequest, so it must be
    // refused for length without waiting for the line to end.
    QTest::newRow("not JSON") << QByteArray("run {\"command\":\n");
    QTest::newRow("an array") << QByteArray("run [\"list\"]\n");
    QTest::newRow("another word") << QByteArray("exec {\"command\":\"list\"}\n");
    QTest::newRow("a line too long")
        << "run {\"text\":\"" + QByteArray(platform::RunningCopy::kLongestRequest, 'x');
}

void TestRunningCopy::hostileCallerIsCutOff()
{
    QFETCH(QByteArray, sent);
    QLocalSocket caller;
    caller.connectToServer(m_runtime->filePath(kName + QStringLiteral(".socket")));
    QVERIFY(caller.waitForConnected(5000));
    caller.write(sent);
    // The spy may be made after the write, because the disconnect is noticed only once wait() runs
    // the event loop.
    QSignalSpy closed(&caller, &QLocalSocket::disconnected);
    QVERIFY2(closed.wait(5000), "the copy closed the connection");
    // The caller gets no answer, not even an error text.
    QCOMPARE(caller.readAll(), QByteArray());
    QVERIFY(m_requests.isEmpty());
}

void TestRunningCopy::requestIsReadStrictly_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("read");
    // `flags` and `send` are pieces of one object, and the rows add the rest. Each refused row is
    // still valid JSON and departs from an acceptable request in one respect, so a refusal can be
    // put down to that alone.
    const QByteArray flags = R"("signature":"","quiet":false,"namesOnly":false,"receivers":false)";
    const QByteArray send = R"({"command":"send","target":"张三","text":"你好",)" + flags;
    QTest::newRow("a send") << send + R"(,"files":["/home/li/季度报告.pdf"]})" << true;
    QTest::newRow("a send without its computer")
        << R"({"command":"send","target":"","text":"你好",)" + flags + R"(,"files":[]})" << false;
    QTest::newRow("an unknown command")
        << R"({"command":"exec","target":"x","text":"",)" + flags + R"(,"files":[]})" << false;
    QTest::newRow("a flag that is a text")
        << QByteArray(R"({"command":"list","target":"","text":"","signature":"","quiet":"no",)"
                      R"("namesOnly":false,"receivers":false,"files":[]})")
        << false;
    QTest::newRow("a file that is no text") << send + R"(,"files":[7]})" << false;
    // Unknown fields cause a refusal rather than being ignored.
    QTest::newRow("a field more") << send + R"(,"files":[],"shell":"rm"})" << false;
    QTest::newRow("a field missing") << send + '}' << false;
}

void TestRunningCopy::requestIsReadStrictly()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, read);
    const std::optional<cli::Request> request =
        cli::requestFromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(request.has_value(), read);
    // The expected target and text are fixed here, so a further accepted row would need the same
    // two values.
    if (read) {
        QCOMPARE(request->target, QStringLiteral("张三"));
        QCOMPARE(request->text, QStringLiteral("你好"));
        // What the command line hands over reads back the same.
        QCOMPARE(cli::toJson(*request), QJsonDocument::fromJson(json).object());
    }
}

QTEST_GUILESS_MAIN(TestRunningCopy)
#include "tst_running_copy.moc"
