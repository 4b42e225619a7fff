#include "app/history_view.h"
#include "app/main_window.h"
#include "history/credits.h"
#include "support/window_support.h"

#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

// The window without a mouse: the Tab order, the first focus, the about link from the
// keyboard, and what a screen reader names each control.
class TestKeyboardAccess : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void firstFocusIsTheInputBox();
    void tabWalksTheScreenOrder();
    void aboutLinkOpensFromTheKeyboard_data();
    void aboutLinkOpensFromTheKeyboard();
    void aboutWindowLinksOpenFromTheKeyboard_data();
    void aboutWindowLinksOpenFromTheKeyboard();
    void screenReaderNamesEveryControl_data();
    void screenReaderNamesEveryControl();

  public slots:
    // Stands in for the web browser: the links the about window asked to open.
    void openUrl(const QUrl& url) { m_openedUrls.append(url); }

  private:
    // The controls in Tab order, every one of them enabled for the walk.
    QList<QWidget*> tabOrder();
    QWidget* aboutWindow() const;
    testing::Controls ui() { return testing::Controls(*m_window); }

    MainWindow* m_window = nullptr;
    QList<QUrl> m_openedUrls;
};

void TestKeyboardAccess::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startActiveWindow(*m_window);
}

void TestKeyboardAccess::cleanup()
{
    delete m_window;
    m_window = nullptr;
}

QList<QWidget*> TestKeyboardAccess::tabOrder()
{
    const testing::Controls c = ui();
    // The row under the title left to right (the exit button ends it), then the columns:
    // computer list; history and input box; signature box and the buttons below it; last
    // the title bar's minimize button.
    const QList<QWidget*> order{
        c.refreshButton,   c.cancelRefreshButton, c.targetBox,     c.aboutLink,
        c.exitButton,      c.computerList,        c.historyView,   c.inputBox,
        c.signatureBox,    c.clearButton,         c.saveButton,    c.sendButton,
        c.broadcastButton, c.messengerButton,     c.minimizeButton};
    // The cancel button is enabled only during a refresh, the messenger button only
    // where smbclient is installed; both keep their places.
    for (QWidget* control : order)
        control->setEnabled(true);
    return order;
}

void TestKeyboardAccess::firstFocusIsTheInputBox()
{
    QCOMPARE(QApplication::focusWidget(), ui().inputBox);
}

void TestKeyboardAccess::tabWalksTheScreenOrder()
{
    const QList<QWidget*> order = tabOrder();
    auto focusName = [] {
        return QApplication::focusWidget() ? QApplication::focusWidget()->objectName()
                                           : QStringLiteral("(none)");
    };
    order.first()->setFocus(Qt::OtherFocusReason);
    // Twice round forwards, so the step from the last control back to the first counts too;
    // the input box passes Tab on and types no tab.
    for (int step = 1; step <= 2 * order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(focusName(), order[step % order.size()]->objectName());
    }
    QCOMPARE(ui().inputBox->toPlainText(), QString());
    for (int step = 1; step <= 2 * order.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        const qsizetype expected = (order.size() - step % order.size()) % order.size();
        QCOMPARE(focusName(), order[expected]->objectName());
    }
    QCOMPARE(ui().inputBox->toPlainText(), QString());
}

QWidget* TestKeyboardAccess::aboutWindow() const
{
    for (QWidget* widget : m_window->findChildren<QWidget*>())
        if (widget->isWindow() && widget->isVisible() &&
            widget->windowTitle() == QStringLiteral("关于Ombrel Messenger"))
            return widget;
    return nullptr;
}

void TestKeyboardAccess::aboutLinkOpensFromTheKeyboard_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space") << int(Qt::Key_Space);
}

void TestKeyboardAccess::aboutLinkOpensFromTheKeyboard()
{
    QFETCH(int, key);
    QLabel* link = ui().aboutLink;
    QCOMPARE(link->focusPolicy(), Qt::StrongFocus);
    // Shift+Tab from the exit button, as a keyboard user gets there.
    ui().exitButton->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(ui().exitButton, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), link);

    // A label draws no focus mark; the link must show one where Tab stopped.
    const QImage focused = link->grab().toImage();
    const QString artifacts =
        QDir::current().absoluteFilePath(QStringLiteral("desktop-artifacts/keyboard"));
    QVERIFY(QDir().mkpath(artifacts));
    QVERIFY(m_window->grab().save(artifacts + QStringLiteral("/about_link_focused.png")));
    ui().targetBox->setFocus(Qt::OtherFocusReason);
    QVERIFY(focused != link->grab().toImage());
    link->setFocus(Qt::TabFocusReason);

    QCOMPARE(aboutWindow(), nullptr);
    QTest::keyClick(link, Qt::Key(key));
    QVERIFY(aboutWindow());
}

void TestKeyboardAccess::aboutWindowLinksOpenFromTheKeyboard_data()
{
    QTest::addColumn<int>("tabs");
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QUrl>("url");
    QTest::newRow("Qt") << 1 << "超级链接框1"
                        << "Qt官方网站" << QUrl(QStringLiteral("https://www.qt.io"));
    QTest::newRow("Ombrel") << 2 << "超级链接框2"
                            << "Ombrel主页" << QUrl(credits::webAddress());
}

void TestKeyboardAccess::aboutWindowLinksOpenFromTheKeyboard()
{
    QFETCH(int, tabs);
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QUrl, url);
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    m_openedUrls.clear();
    ui().aboutLink->setFocus(Qt::TabFocusReason);
    QTest::keyClick(ui().aboutLink, Qt::Key_Return);
    QWidget* about = aboutWindow();
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowActive(about));
    // It opens on its text, named for a screen reader.
    QTRY_COMPARE(QApplication::focusWidget(),
                 about->findChild<QWidget*>(QStringLiteral("编辑框1")));

    for (int tab = 0; tab < tabs; ++tab)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* link = QApplication::focusWidget();
    QVERIFY(link);
    QCOMPARE(link->objectName(), formName);
    QCOMPARE(QAccessible::queryAccessibleInterface(link)->text(QAccessible::Name), name);
    QTest::keyClick(link, Qt::Key_Return);
    QCOMPARE(m_openedUrls, QList<QUrl>{url});
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
}

void TestKeyboardAccess::screenReaderNamesEveryControl_data()
{
    QTest::addColumn<QString>("formName");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    // Captions without their mnemonic letter; what the boxes and lists are for; the hint
    // the status line shows under the mouse, read as the description.
    const QString none;
    QTest::newRow("*") << "按钮最小化"
                       << "最小化到托盘" << none;
    QTest::newRow("refresh") << "按钮刷新计算机列表"
                             << "刷新网上邻居" << none;
    QTest::newRow("cancel") << "按钮取消刷新"
                            << "取消刷新" << none;
    QTest::newRow("target") << "编辑框目标计算机"
                            << "目标计算机"
                            << "此为目标计算机名，可以手动输入。";
    QTest::newRow("about") << "标签关于"
                           << "关于Ombrel Messenger" << none;
    QTest::newRow("exit") << "按钮退出"
                          << "退出" << none;
    QTest::newRow("computers") << "计算机列表框"
                               << "计算机列表"
                               << "在此选择目标计算机。";
    QTest::newRow("history") << "编辑框信息历史"
                             << "信息历史"
                             << "信息历史。";
    QTest::newRow("input") << "编辑框发送信息"
                           << "要发送的信息"
                           << "在此输入信息，按Ctrl+Enter发送。";
    QTest::newRow("signature") << "编辑框签名"
                               << "签名" << none;
    QTest::newRow("clear") << "按钮清空历史信息"
                           << "清空历史信息" << none;
    QTest::newRow("save") << "按钮保存信息历史"
                          << "保存历史到文件" << none;
    QTest::newRow("send") << "按钮发送信息"
                          << "发送信息" << none;
    QTest::newRow("broadcast") << "按钮广播信息"
                               << "广播信息" << none;
    QTest::newRow("messenger") << "按钮信使发送"
                               << "使用信使服务发送" << none;
}

void TestKeyboardAccess::screenReaderNamesEveryControl()
{
    QFETCH(QString, formName);
    QFETCH(QString, name);
    QFETCH(QString, description);
    auto* control = m_window->findChild<QWidget*>(formName);
    QVERIFY(control);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), name);
    QCOMPARE(node->text(QAccessible::Description), description);
    // Reachable through the tree a screen reader walks, from the window down.
    QCOMPARE(node->parent(), QAccessible::queryAccessibleInterface(m_window));
}

QTEST_MAIN(TestKeyboardAccess)
#include "tst_keyboard_access.moc"
