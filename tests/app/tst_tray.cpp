#include "app/dialogs.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "support/window_support.h"

#include <QApplication>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

// The tray logic on a desktop without a tray (the offscreen platform has none), and
// the tray's clicks as the icon reports them; the desktop test has the real tray.
class TestTray : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void firstActivationWithoutTray();
    void trayMenuItems();
    void menuItemsThatDoNotExit_data();
    void menuItemsThatDoNotExit();
    void trayExitAsksNothing();
    void trayClicks_data();
    void trayClicks();
    void minimizeButtonWithoutTray();
    void showRestoresAMinimizedHiddenWindow();
    void unreadMessagesMarkTheIcon();
    void unreadErrorLineInTheTooltip();
    void arrivalThatActivatesTheWindowIsSeen();

  private:
    // The first action of the tray menu whose text equals the caption, or nullptr. The callers use
    // the result at once, so a caption must match exactly, with its & and letter.
    QAction* menuItem(const QString& caption) const;

    // Owned by the test: made in init, deleted in cleanup.
    MainWindow* m_window = nullptr;
    // Counts the boxes asked for since init.
    int m_boxes = 0;
};

void TestTray::initTestCase()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    // The expectations below hold only without a tray, where sending the window away minimizes it.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    dialogs::setMessageBoxResponder([this](const dialogs::MessageBoxRequest&) {
        ++m_boxes;
        // No is the answer that keeps the program running, so an exit that asked first would not
        // end the event loop.
        return QMessageBox::No;
    });
}

void TestTray::init()
{
    m_boxes = 0;
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // Called by hand, so each test begins after the first activation and with its scan started.
    m_window->onFirstActivation();
}

void TestTray::cleanup()
{
    // Runs after a failed test too. Deleting a null pointer does nothing, so it also holds if init
    // got no further than the start.
    delete m_window;
    m_window = nullptr;
}

QAction* TestTray::menuItem(const QString& caption) const
{
    for (QAction* action : testing::controls(*m_window).trayMenu->actions()) {
        if (action->text() == caption)
            return action;
    }
    return nullptr;
}

void TestTray::firstActivationWithoutTray()
{
    // The window stays in view, the icon waits for a tray, and the scan ran.
    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QVERIFY(!m_window->windowHidden());
    QTRY_VERIFY(
        m_window->core().history.text().endsWith(QStringLiteral("★★★计算机列表刷新完毕。★★★")));
    QCOMPARE(testing::controls(*m_window).computerList->count(), 1);
    QVERIFY(testing::trayIcon(*m_window));
    QVERIFY(!testing::trayIcon(*m_window)->icon().isNull());
    QCOMPARE(testing::trayIcon(*m_window)->icon().availableSizes().constFirst(), QSize(32, 32));
    QCOMPARE(testing::trayIcon(*m_window)->toolTip(),
             QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test"));
}

void TestTray::trayMenuItems()
{
    QStringList captions;
    // A separator has no caption, so it is noted as "-" and its place in the order is checked as
    // well.
    for (const QAction* action : testing::controls(*m_window).trayMenu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    QCOMPARE(captions,
             (QStringList{"&X.显示主窗口", "&C.程序配置...", "&G.关于OMBREL...", "-", "&T.退出"}));
    QCOMPARE(testing::controls(*m_window).trayMenu->objectName(), QStringLiteral("托盘菜单"));
}

void TestTray::menuItemsThatDoNotExit_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("startHidden");
    QTest::addColumn<bool>("endsShown");
    QTest::newRow("show while shown") << "&X.显示主窗口" << false << true;
    QTest::newRow("show while sent away") << "&X.显示主窗口" << true << true;
    // The settings item must not bring back a window that was sent away.
    QTest::newRow("settings while sent away") << "&C.程序配置..." << true << false;
}

void TestTray::menuItemsThatDoNotExit()
{
    QFETCH(QString, caption);
    QFETCH(bool, startHidden);
    QFETCH(bool, endsShown);

    if (startHidden)
        m_window->hideMainWindow();
    // Taken after the hiding, so a difference at the end can only come from the menu item.
    const QString history = m_window->core().history.text();
    menuItem(caption)->trigger();

    QCOMPARE(m_window->windowHidden(), !endsShown);
    // Without a tray the two go together: a window sent away is also minimized.
    QCOMPARE(m_window->isMinimized(), !endsShown);
    if (endsShown)
        QVERIFY(QTest::qWaitForWindowActive(m_window));
    QCOMPARE(m_window->core().history.text(), history);
    QCOMPARE(m_boxes, 0);
}

void TestTray::trayExitAsksNothing()
{
    // Triggered from a timer because an exit asked for before exec() runs has no effect. If a box
    // were shown, the responder's No would keep the loop going.
    QTimer::singleShot(0, m_window, [this] { menuItem(QStringLiteral("&T.退出"))->trigger(); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QCOMPARE(m_boxes, 0);
}

void TestTray::trayClicks_data()
{
    // Activations as trays report them; "pause" is longer than a double-click.
    QTest::addColumn<QStringList>("events");
    // The rows fix these rules: two activations within the double-click time switch the window
    // once, whether the second is reported as a click or a double-click, and after a tray has sent
    // a double-click a lone click no longer switches.
    QTest::addColumn<bool>("endsHidden");
    QTest::newRow("double-click") << QStringList{"click", "double"} << true;
    QTest::newRow("two double-clicks")
        << QStringList{"click", "double", "pause", "click", "double"} << false;
    QTest::newRow("double-clicks quickly after each other")
        << QStringList{"click", "double", "click", "double"} << false;
    // The first pair hides the window. The late single click must leave it hidden, as this tray
    // has shown that it reports double-clicks.
    QTest::newRow("a click where double-clicks come")
        << QStringList{"click", "double", "pause", "click"} << true;
    QTest::newRow("click where only clicks come") << QStringList{"click"} << true;
    // The second click comes within the double-click time and is taken as part of the first;
    // otherwise the window would be back.
    QTest::newRow("double-click where only clicks come") << QStringList{"click", "click"} << true;
    // Here the pause makes them two separate clicks: the first hides the window, the second shows
    // it.
    QTest::newRow("two slow clicks") << QStringList{"click", "pause", "click"} << false;
    QTest::newRow("right click") << QStringList{"context"} << false;
    QTest::newRow("middle click") << QStringList{"middle"} << false;
}

void TestTray::trayClicks()
{
    QFETCH(QStringList, events);
    QFETCH(bool, endsHidden);

    const QHash<QString, QSystemTrayIcon::ActivationReason> reasons{
        {"click", QSystemTrayIcon::Trigger},
        {"double", QSystemTrayIcon::DoubleClick},
        {"context", QSystemTrayIcon::Context},
        {"middle", QSystemTrayIcon::MiddleClick}};
    for (const QString& event : events) {
        // "pause" is no activation and is not in the table. It waits 100 ms beyond the
        // double-click time, so the next event starts afresh.
        if (event == QStringLiteral("pause"))
            QTest::qWait(QApplication::doubleClickInterval() + 100);
        else
            emit testing::trayIcon(*m_window)->activated(reasons.value(event));
    }
    QCOMPARE(m_window->windowHidden(), endsHidden);
    QCOMPARE(m_window->isMinimized(), endsHidden);
    QCOMPARE(testing::controls(*m_window).trayMenu->isVisible(),
             events.contains(QStringLiteral("context")));
    // The right-click row leaves the menu open; it is closed before cleanup deletes the window.
    testing::controls(*m_window).trayMenu->hide();
}

void TestTray::minimizeButtonWithoutTray()
{
    QTest::mouseClick(testing::controls(*m_window).minimizeButton, Qt::LeftButton);
    // Without a tray to come back from, the window only goes to the task bar.
    QVERIFY(m_window->isMinimized());
    QVERIFY(m_window->isVisible());
    // windowHidden() tells whether the window was sent away, not whether Qt shows it: here it is
    // true while isVisible() is true as well.
    QVERIFY(m_window->windowHidden());
}

void TestTray::showRestoresAMinimizedHiddenWindow()
{
    // Sent away where no tray shows the icon (minimized), then hidden as a tray would.
    m_window->hideMainWindow();
    m_window->hide();
    QVERIFY(m_window->windowHidden());

    // Has to undo two states at once, as showing alone would leave the window minimized.
    m_window->showMainWindow();

    QVERIFY(m_window->isVisible());
    QVERIFY(!m_window->isMinimized());
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QVERIFY(!m_window->windowHidden());
}

// Messages that came while the window was sent away mark the icon and are counted in its
// tooltip, until the user brings the window up.
void TestTray::unreadMessagesMarkTheIcon()
{
    QSystemTrayIcon* icon = testing::trayIcon(*m_window);
    const QImage plain = icon->icon().pixmap(32).toImage();
    // While the user answers a box (modal), the window is not
    // brought up: the messages wait unread.
    QDialog box;
    box.setModal(true);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QUdpSocket peer;
    for (const QByteArray& text : {QByteArray("|PC07|one"), QByteArray("|PC08|two")}) {
        const qsizetype before = m_window->core().history.text().size();
        peer.writeDatagram(text, QHostAddress::LocalHost, 40027);
        QTRY_VERIFY(m_window->core().history.text().size() > before);
        // Each its own slice, as messages that come a while apart.
        QTest::qWait(50);
    }
    QTRY_COMPARE(icon->toolTip(),
                 QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test\n2条未读信息"));
    const QImage marked = icon->icon().pixmap(32).toImage();
    QVERIFY(marked != plain);
    // The badge, red, at the top right.
    QCOMPARE(marked.pixelColor(26, 6), QColor(220, 0, 0));

    box.close();
    m_window->showMainWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QCOMPARE(icon->toolTip(), QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test"));
    QCOMPARE(icon->icon().pixmap(32).toImage(), plain);
}

// An error line the user has not seen (while a box is answered, the window is not brought
// up) is named in the tooltip, beside the unread messages, until the window is activated.
void TestTray::unreadErrorLineInTheTooltip()
{
    QSystemTrayIcon* icon = testing::trayIcon(*m_window);
    QTRY_VERIFY(!m_window->core().state.refreshInProgress);
    QDialog box;
    box.setModal(true);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    m_window->core().history.appendError(QStringLiteral("保存文件错误！"));
    QCOMPARE(icon->toolTip(),
             QStringLiteral(
                 "局域网即时通信(OMBREL)v0.1 — ombrel-test\n有错误信息需要您查看，请打开窗口。"));
    QUdpSocket peer;
    peer.writeDatagram(QByteArray("|PC07|one"), QHostAddress::LocalHost, 40027);
    QTRY_COMPARE(
        icon->toolTip(),
        QStringLiteral(
            "局域网即时通信(OMBREL)v0.1 — ombrel-test\n有错误信息需要您查看，请打开窗口。\n"
            "1条未读信息"));

    box.close();
    m_window->showMainWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QCOMPARE(icon->toolTip(), QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test"));
    // Seen as it comes: nothing to name.
    m_window->core().history.appendError(QStringLiteral("保存文件错误！"));
    QCOMPARE(icon->toolTip(), QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test"));
}

// The arrival itself brings the minimized window back as the active one: the user sees it,
// and nothing is left marked unread.
void TestTray::arrivalThatActivatesTheWindowIsSeen()
{
    QSystemTrayIcon* icon = testing::trayIcon(*m_window);
    QTRY_VERIFY(!m_window->core().state.refreshInProgress);
    m_window->hideMainWindow();
    QVERIFY(m_window->isMinimized());
    const qsizetype before = m_window->core().history.text().size();
    QUdpSocket peer;
    peer.writeDatagram(QByteArray("|PC07|one"), QHostAddress::LocalHost, 40027);
    QTRY_VERIFY(m_window->core().history.text().size() > before);
    QTRY_VERIFY(!m_window->isMinimized());
    QVERIFY(m_window->isActiveWindow());
    QTest::qWait(200);
    QCOMPARE(icon->toolTip(), QStringLiteral("局域网即时通信(OMBREL)v0.1 — ombrel-test"));
}

QTEST_MAIN(TestTray)
#include "tst_tray.moc"
