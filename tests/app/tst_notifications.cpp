#include "app/main_window.h"
#include "files/text_codec.h"
#include "session/desktop_notifications.h"
#include "support/notification_server.h"
#include "support/window_support.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

using testing::NotificationServer;
using testing::NotifyCall;

// Counts the ActionInvoked signals the test's side of the bus sees.
class ActionCounter : public QObject
{
    Q_OBJECT

  public:
    int seen = 0;

  public slots:
    void count(uint, const QString&) { ++seen; }
};

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

} // namespace

// A message that arrives while the window is not the active one posts a desktop
// notification; its default action shows the window. Runs against a real dbus-daemon
// started for the test, with the notification server above on it.
class TestNotifications : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void arrivalWhileHiddenPostsTheNotification();
    void eachSenderHasOneNotification();
    void bodyMarkupIsEscapedWhereTheServiceReadsIt_data();
    void bodyMarkupIsEscapedWhereTheServiceReadsIt();
    void activeWindowPostsNothing();
    void defaultActionShowsTheWindow();
    void defaultActionBeforeTheServiceAnswersShowsTheWindow();
    void withoutServiceTheFallbackTakesOver();

  private:
    void arrive(const QByteArray& text);
    void invokeAction(uint id, const QString& action);
    // Returns once the server has handled every call the window made before.
    void serverRoundTrip();

    QTemporaryDir m_busDir;
    QProcess m_bus;
    NotificationServer m_server;
    MainWindow* m_window = nullptr;
};

void TestNotifications::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    // A bus of the test's own, which activates no service: only the server below answers.
    QFile config(m_busDir.filePath(QStringLiteral("bus.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        "<busconfig><type>session</type><listen>unix:dir=" + QFile::encodeName(m_busDir.path()) +
        "</listen><policy context=\"default\"><allow send_destination=\"*\" "
        "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
        "</policy></busconfig>");
    config.close();
    m_bus.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address")});
    QVERIFY(m_bus.waitForStarted());
    QTRY_VERIFY(m_bus.canReadLine());
    const QByteArray address = m_bus.readLine().trimmed();
    // Before the program's first use of the session bus.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);

    QDBusConnection server =
        QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("server"));
    QVERIFY(server.isConnected());
    QVERIFY(server.registerObject(kPath, &m_server, QDBusConnection::ExportAllSlots));
}

void TestNotifications::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    m_bus.terminate();
    m_bus.waitForFinished();
}

void TestNotifications::init()
{
    QVERIFY(QDBusConnection(QStringLiteral("server")).registerService(kService));
    m_server.calls.clear();
    m_server.capabilities = {QStringLiteral("actions"), QStringLiteral("body")};
    m_window = new MainWindow;
    testing::startActiveWindow(*m_window);
}

void TestNotifications::cleanup()
{
    delete m_window;
    m_window = nullptr;
    QDBusConnection(QStringLiteral("server")).unregisterService(kService);
}

// A real datagram to the window's port, as a peer sends it.
void TestNotifications::arrive(const QByteArray& text)
{
    const qsizetype before = m_window->core().history.text().size();
    QUdpSocket peer;
    peer.writeDatagram(text, QHostAddress::LocalHost, 40027);
    QTRY_VERIFY(m_window->core().history.text().size() > before);
}

void TestNotifications::invokeAction(uint id, const QString& action)
{
    QDBusMessage signal =
        QDBusMessage::createSignal(kPath, kService, QStringLiteral("ActionInvoked"));
    signal << id << action;
    QVERIFY(QDBusConnection(QStringLiteral("server")).send(signal));
}

void TestNotifications::serverRoundTrip()
{
    // A call on the window's own connection reaches the server after every earlier one.
    QDBusPendingCallWatcher watcher(
        QDBusConnection::sessionBus().asyncCall(QDBusMessage::createMethodCall(
            kService, kPath, kService, QStringLiteral("GetCapabilities"))));
    QTRY_VERIFY(watcher.isFinished());
    QVERIFY(!watcher.isError());
}

void TestNotifications::arrivalWhileHiddenPostsTheNotification()
{
    m_window->hideMainWindow();
    arrive(platform::encodeText(QStringLiteral("|PC07|于2026-12-13 10:00:00 给您发送的信息：\r\n"
                                               "第一行\r\n第二行\r\n第三行\r\n第四行——张三")));
    QTRY_COMPARE(m_server.calls.size(), 1);
    const NotifyCall& call = m_server.calls.first();
    QCOMPARE(call.appName, QStringLiteral("ombrel"));
    QCOMPARE(call.replacesId, 0u);
    QCOMPARE(call.appIcon, QStringLiteral("ombrel"));
    QCOMPARE(call.summary, QStringLiteral("PC07"));
    QCOMPARE(call.body, QStringLiteral("第一行\n第二行\n第三行"));
    QCOMPARE(call.actions, (QStringList{QStringLiteral("default"), QStringLiteral("显示")}));
    QCOMPARE(call.hints,
             (QVariantMap{{QStringLiteral("category"), QStringLiteral("im.received")},
                          {QStringLiteral("desktop-entry"), QStringLiteral("ombrel")},
                          {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")}}));
    QCOMPARE(call.timeout, -1);
}

// Behind another window this time. A sender's next message replaces that sender's
// notification; another sender's stays.
void TestNotifications::eachSenderHasOneNotification()
{
    QWidget other;
    other.show();
    const QList<QByteArray> arrivals{"|PC07|one", "|PC08|two", "|PC07|three", "no sender at all"};
    for (const QByteArray& text : arrivals) {
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        const qsizetype before = m_server.calls.size();
        arrive(text);
        QTRY_COMPARE(m_server.calls.size(), before + 1);
    }
    QCOMPARE(m_server.calls[0].replacesId, 0u);
    QCOMPARE(m_server.calls[0].body, QStringLiteral("|PC07|one"));
    QCOMPARE(m_server.calls[1].summary, QStringLiteral("PC08"));
    QCOMPARE(m_server.calls[1].replacesId, 0u);
    QCOMPARE(m_server.calls[2].summary, QStringLiteral("PC07"));
    QCOMPARE(m_server.calls[2].replacesId, 41u);
    // Without a header line the whole text is the body; without a sender the program's
    // title is the summary.
    QCOMPARE(m_server.calls[3].replacesId, 0u);
    QCOMPARE(m_server.calls[3].summary, QStringLiteral("局域网即时通信(OMBREL)v0.1"));
    QCOMPARE(m_server.calls[3].body, QStringLiteral("no sender at all"));

    // Each one's action shows the window.
    m_window->hide();
    invokeAction(42, QStringLiteral("default"));
    QTRY_VERIFY(m_window->isVisible());
}

void TestNotifications::bodyMarkupIsEscapedWhereTheServiceReadsIt_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("lines");
    QTest::addColumn<QString>("body");

    const QStringList markup{QStringLiteral("actions"), QStringLiteral("body"),
                             QStringLiteral("body-markup")};
    const QStringList plain{QStringLiteral("actions"), QStringLiteral("body")};
    // Unescaped, "<b" would start a tag and hide the rest of the line.
    QTest::newRow("markup: tags and ampersands")
        << markup << QStringLiteral("if a<b && c>d <b>x</b> \"q\"")
        << QStringLiteral("if a&lt;b &amp;&amp; c&gt;d &lt;b&gt;x&lt;/b&gt; &quot;q&quot;");
    QTest::newRow("markup: an entity stays as typed")
        << markup << QStringLiteral("&lt; is how HTML writes <\r\n<i>")
        << QStringLiteral("&amp;lt; is how HTML writes &lt;\n&lt;i&gt;");
    QTest::newRow("markup: plain text unchanged")
        << markup << QStringLiteral("你好\r\n第二行") << QStringLiteral("你好\n第二行");
    // Such a service shows markup as it is; an escape would show as "&lt;".
    QTest::newRow("no markup: sent as typed") << plain << QStringLiteral("if a<b && c>d <b>x</b>")
                                              << QStringLiteral("if a<b && c>d <b>x</b>");
}

void TestNotifications::bodyMarkupIsEscapedWhereTheServiceReadsIt()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, lines);
    QFETCH(QString, body);

    m_server.capabilities = capabilities;
    m_window->hideMainWindow();
    arrive(platform::encodeText(QStringLiteral("|PC07|于2026-12-13 10:00:00 给您发送的信息：\r\n") +
                                lines));
    QTRY_COMPARE(m_server.calls.size(), 1);
    QCOMPARE(m_server.calls.first().summary, QStringLiteral("PC07"));
    QCOMPARE(m_server.calls.first().body, body);
}

void TestNotifications::activeWindowPostsNothing()
{
    arrive("|PC07|seen already");
    serverRoundTrip();
    QCOMPARE(m_server.calls.size(), 0);
}

void TestNotifications::defaultActionShowsTheWindow()
{
    m_window->hideMainWindow();
    arrive("|PC07|hello");
    QTRY_COMPARE(m_server.calls.size(), 1);
    // As in the tray (this platform has none, where hiding only minimizes).
    m_window->hide();

    // Another notification's action, and another action of this one, leave it hidden.
    ActionCounter counter;
    QVERIFY(QDBusConnection::sessionBus().connect(kService, kPath, kService,
                                                  QStringLiteral("ActionInvoked"), &counter,
                                                  SLOT(count(uint, QString))));
    invokeAction(7, QStringLiteral("default"));
    invokeAction(41, QStringLiteral("other"));
    // The window's connection has seen both once the test's own, on the same connection, has.
    QTRY_COMPARE(counter.seen, 2);
    QVERIFY(!m_window->isVisible());

    invokeAction(41, QStringLiteral("default"));
    QTRY_VERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QVERIFY(!m_window->windowHidden());
}

void TestNotifications::defaultActionBeforeTheServiceAnswersShowsTheWindow()
{
    m_window->hideMainWindow();
    m_window->hide();
    // A click as quick as the service: its signal goes out before its answer to Notify,
    // which gives the window the notification's id.
    connect(&m_server, &testing::NotificationServer::notified, this,
            [this] { invokeAction(40 + uint(m_server.calls.size()), QStringLiteral("default")); });
    arrive("|PC07|hello");
    // The arrival only raises the window without the keyboard; the action brings it back.
    QTRY_VERIFY(!m_window->windowHidden());
    QVERIFY(m_window->isVisible());
    disconnect(&m_server, &testing::NotificationServer::notified, this, nullptr);
}

void TestNotifications::withoutServiceTheFallbackTakesOver()
{
    QDBusConnection(QStringLiteral("server")).unregisterService(kService);
    // The window's fallback hears of it: the tray's balloon where a tray shows the icon.
    platform::DesktopNotifications notifications(QStringLiteral("ombrel"),
                                                 QStringLiteral("ombrel"));
    QSignalSpy notShown(&notifications, &platform::DesktopNotifications::notShown);
    notifications.post(QStringLiteral("PC07"), QStringLiteral("nobody listens"),
                       QStringLiteral("im.received"), QStringLiteral("显示"),
                       QStringLiteral("message-new-instant"));
    QTRY_COMPARE(notShown.count(), 1);
    QCOMPARE(notShown.first(),
             (QVariantList{QStringLiteral("PC07"), QStringLiteral("nobody listens")}));

    // The window still comes up, as it always did; this platform has no tray to fall back on.
    m_window->hideMainWindow();
    arrive("|PC07|nobody listens");
    QTRY_VERIFY(!m_window->isMinimized());
    QCOMPARE(m_server.calls.size(), 0);
}

QTEST_MAIN(TestNotifications)
#include "tst_notifications.moc"
