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
#include <QRegularExpression>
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
    void tabWalksTheScreenOrder_data();
    void tabWalksTheScreenOrder();
    void aboutLinkOpensFromTheKeyboard_data();
    void aboutLinkOpensFromTheKeyboard();
    void aboutWindowLinksOpenFromTheKeyboard_data();
    void aboutWindowLinksOpenFromTheKeyboard();
    void screenReaderNamesEveryControl();
    void aboutLinkIsALink();
    void outcomesAreAnnounced();

  public slots:
    // Stands in for the web browser: the links the about window asked to open.
    void openUrl(const QUrl& url) { m_openedUrls.append(url); }

  private:
    // The controls Tab can reach, found in the window, every one of them enabled.
    QList<QWidget*> reachableControls();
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

QList<QWidget*> TestKeyboardAccess::reachableControls()
{
    QList<QWidget*> reachable;
    for (QWidget* control : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // The file controls are shown only while a file waits, comes, or is attached.
        if (control->isWindow() || !(control->focusPolicy() & Qt::TabFocus) || control->isHidden())
            continue;
        // The cancel button is enabled only during a refresh, the messenger button only
        // where smbclient is installed; both keep their places.
        control->setEnabled(true);
        reachable.append(control);
    }
    return reachable;
}

void TestKeyboardAccess::firstFocusIsTheInputBox()
{
    QCOMPARE(QApplication::focusWidget(), ui().inputBox);
}

// Tab goes round every control the keyboard can reach, once each, in screen order: left to
// right, down a column, with two returns to the left per round (from the row under the
// title to the columns, and from the title bar's button, which comes last, to the row);
// Shift+Tab goes the same way back. The input box passes Tab on and types no tab.
void TestKeyboardAccess::tabWalksTheScreenOrder_data()
{
    QTest::addColumn<bool>("fileControls");
    QTest::newRow("at start") << false;
    QTest::newRow("files waiting, coming and attached") << true;
}

void TestKeyboardAccess::tabWalksTheScreenOrder()
{
    QFETCH(bool, fileControls);
    if (fileControls)
        for (const char* name : {"按钮接收文件", "按钮取消接收", "列表附加的文件"})
            m_window->findChild<QWidget*>(QString::fromUtf8(name))->show();
    const QList<QWidget*> reachable = reachableControls();
    QCOMPARE(reachable.size(), fileControls ? 19 : 16);
    QList<QWidget*> round{ui().inputBox};
    ui().inputBox->setFocus(Qt::OtherFocusReason);
    for (qsizetype step = 0; step < reachable.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        round.append(QApplication::focusWidget());
    }
    QCOMPARE(round.constLast(), ui().inputBox);
    round.removeLast();
    QCOMPARE(QSet<QWidget*>(round.begin(), round.end()),
             QSet<QWidget*>(reachable.begin(), reachable.end()));

    int returns = 0;
    for (qsizetype step = 0; step < round.size(); ++step) {
        const QRect from = round[step]->geometry();
        const QRect to = round[(step + 1) % round.size()]->geometry();
        const QString move = round[step]->objectName() + QStringLiteral(" -> ") +
                             round[(step + 1) % round.size()]->objectName();
        if (to.left() < from.left())
            ++returns;
        else if (to.left() == from.left())
            QVERIFY2(to.top() > from.top(), qPrintable(move));
    }
    QCOMPARE(returns, 2);
    QCOMPARE(ui().inputBox->toPlainText(), QString());

    for (qsizetype step = round.size() - 1; step >= 0; --step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget()->objectName(), round[step]->objectName());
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

// A screen reader reads each control the keyboard reaches by a name of words: a button's
// caption without its mnemonic letter and the ellipsis that says a dialog follows (a word
// more where the caption is short), what a box or list is for; no two alike. The hint
// the status line shows under the mouse is read as the description.
void TestKeyboardAccess::screenReaderNamesEveryControl()
{
    QSet<QString> names;
    for (QWidget* control : reachableControls()) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(control);
        QVERIFY(node);
        const QString name = node->text(QAccessible::Name);
        const QString what = control->objectName() + QStringLiteral(": ") + name;
        QVERIFY2(name.size() > 1 && !name.contains(u'&') && !name.contains(u'*'), qPrintable(what));
        QVERIFY2(!names.contains(name), qPrintable(what));
        names.insert(name);
        if (auto* button = qobject_cast<QPushButton*>(control); button && button->text().size() > 1)
            QVERIFY2(
                name.startsWith(
                    QString(button->text()).remove(QRegularExpression(QStringLiteral("&.|…$")))),
                qPrintable(what));
        // Reachable through the tree a screen reader walks, from the window down.
        QCOMPARE(node->parent(), QAccessible::queryAccessibleInterface(m_window));

        QWidget* underMouse = control;
        if (auto* area = qobject_cast<QAbstractScrollArea*>(control))
            underMouse = area->viewport();
        ui().statusLine->clear();
        QTest::mouseMove(underMouse, QPoint(5, 5));
        QTest::mouseMove(underMouse, QPoint(9, 7));
        QCOMPARE(node->text(QAccessible::Description), ui().statusLine->text());
    }
}

// A screen reader calls the about link a link, and its action opens the about window.
void TestKeyboardAccess::aboutLinkIsALink()
{
    QAccessibleInterface* link = QAccessible::queryAccessibleInterface(ui().aboutLink);
    QVERIFY(link);
    QCOMPARE(link->role(), QAccessible::Link);
    QCOMPARE(link->text(QAccessible::Name), QStringLiteral("关于Ombrel Messenger"));
    QVERIFY(link->actionInterface());
    QVERIFY(
        link->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    QVERIFY(!aboutWindow());
    link->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QTRY_VERIFY(aboutWindow());
    delete aboutWindow();
}

namespace {
// The texts the alert had each time it was shown, as a screen reader hears them.
class AlertListener : public QObject
{
  public:
    QStringList heard;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show) {
            QAccessibleInterface* alert =
                QAccessible::queryAccessibleInterface(static_cast<QWidget*>(watched));
            if (alert && alert->role() == QAccessible::AlertMessage)
                heard << alert->text(QAccessible::Name);
        }
        return false;
    }
};
} // namespace

// What comes of an action (an error, a notice) and a message to the active window are shown
// to a screen reader as an alert of the window, each as it comes, the same text twice too.
// (The accessibility bridge that turns a shown alert into the AT-SPI event a screen reader
// speaks is the desktop test's: the offscreen platform has none.)
void TestKeyboardAccess::outcomesAreAnnounced()
{
    QTRY_VERIFY(!m_window->core().state.refreshInProgress);
    QWidget* alert = m_window->findChild<QWidget*>(QStringLiteral("播报"));
    QVERIFY(alert);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(alert);
    QCOMPARE(node->role(), QAccessible::AlertMessage);
    // In the tree a screen reader walks, from the window down.
    for (QAccessibleInterface* up = node->parent();; up = up->parent()) {
        QVERIFY(up);
        if (up->object() == m_window)
            break;
    }
    AlertListener listener;
    alert->installEventFilter(&listener);

    QTest::mouseClick(ui().sendButton, Qt::LeftButton);
    QTest::mouseClick(ui().sendButton, Qt::LeftButton);
    ui().targetBox->setText(QStringLiteral("ombrel-test"));
    QTest::mouseClick(ui().sendButton, Qt::LeftButton);
    QCOMPARE(listener.heard, QStringList({QStringLiteral("未指定目标计算机！"),
                                          QStringLiteral("未指定目标计算机！"),
                                          QStringLiteral("发送内容不能为空！")}));
    listener.heard.clear();
    ui().inputBox->setPlainText(QStringLiteral("你好"));
    QTest::mouseClick(ui().sendButton, Qt::LeftButton);
    // The message comes back to this computer's own port, to the active window.
    QTRY_COMPARE(listener.heard.size(), 2);
    QCOMPARE(listener.heard[0], QStringLiteral("信息已发送到目标计算机。"));
    QCOMPARE(listener.heard[1], QStringLiteral("ombrel-test发来了信息：你好——*在此输入签名*"));
}

QTEST_MAIN(TestKeyboardAccess)
#include "tst_keyboard_access.moc"
