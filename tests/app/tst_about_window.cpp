/*
 * Drives the about window through a real main window, by the label, the tray menu and a direct
 * call, and checks its look, links, focus and closing. A new main window is made before each test
 * and deleted after it, taking along an about window still open as its child. The tests find the
 * about window by its title among the main window's descendants, so they need no access to how it
 * is made.
 */
#include "app/about_window.h"
#include "app/main_window.h"
#include "history/credits.h"
#include "support/window_support.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>

// The about window, opened from the about label.
class TestAboutWindow : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void opensFromAboutLabel();
    void opensFromTrayMenu();
    void showsTextAndLinks();
    void secondOpenRaisesTheSameWindow();
    void mainWindowStaysUsable();
    void closedWindowOpensAgain();
    void opensOnItsNamedText();
    void escapeCloses();

  public slots:
    // Stands in for the web browser.
    void openUrl(const QUrl& url) { m_openedUrls.append(url); }

  private:
    // Filled only while showsTextAndLinks has its URL handler set; not emptied between tests.
    QList<QUrl> m_openedUrls;
    QWidget* clickAboutLabel();
    QWidget* aboutWindow() const;
    MainWindow* m_window = nullptr;
};

void TestAboutWindow::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestAboutWindow::cleanup()
{
    delete m_window;
    // Deleting null does nothing, so a cleanup after an init that stopped before making a window
    // is harmless.
    m_window = nullptr;
}

QWidget* TestAboutWindow::aboutWindow() const
{
    // The search goes through all descendants, including windows of their own, but an about window
    // without the main window above it would not be found.
    const QList<QWidget*> windows = m_window->findChildren<QWidget*>();
    QWidget* found = nullptr;
    for (QWidget* widget : windows) {
        if (widget->isWindow() && widget->windowTitle() == QStringLiteral("关于Ombrel Messenger")) {
            if (found)
                return nullptr; // more than one about window is a fault
            found = widget;
        }
    }
    return found;
}

QWidget* TestAboutWindow::clickAboutLabel()
{
    QTest::mouseClick(testing::controls(*m_window).aboutLink, Qt::LeftButton);
    // Looked up without waiting: the window must exist by the time the click has been handled.
    // Null is returned both when there is none and when it is not exposed in time.
    QWidget* about = aboutWindow();
    if (about && !QTest::qWaitForWindowExposed(about))
        return nullptr;
    return about;
}

void TestAboutWindow::opensFromAboutLabel()
{
    // The right button is tried first, while no about window is open, so one found here could only
    // come from this click.
    QTest::mouseClick(testing::controls(*m_window).aboutLink, Qt::RightButton);
    QVERIFY(!aboutWindow());

    QWidget* about = clickAboutLabel();
    QVERIFY(about);
    QVERIFY(about->isVisible());
    QCOMPARE(about->parentWidget(), m_window);
    QCOMPARE(about->windowModality(), Qt::NonModal);
    QCOMPARE(about->size(), QSize(245, 130));
    // Beige under a light theme (tst_dark_theme: a dark one's background).
    QCOMPARE(about->grab().toImage().pixelColor(2, 2), QColor(244, 240, 232));
}

void TestAboutWindow::opensFromTrayMenu()
{
    QAction* item = nullptr;
    for (QAction* action : testing::controls(*m_window).trayMenu->actions()) {
        if (action->text() == QStringLiteral("&G.关于OMBREL..."))
            item = action;
    }
    QVERIFY(item);
    item->trigger();
    QWidget* about = aboutWindow();
    QVERIFY(about);
    QVERIFY(about->isVisible());

    // A second trigger must neither replace the window nor add one: with two, aboutWindow()
    // returns null and the comparison fails.
    item->trigger();
    QCOMPARE(aboutWindow(), about);
}

void TestAboutWindow::showsTextAndLinks()
{
    QWidget* about = clickAboutLabel();
    QVERIFY(about);

    QCOMPARE(aboutText(), QStringLiteral("局域网即时通信(OMBREL)v0.1\r\n") +
                              credits::creditsText() + QStringLiteral("\r\n本程序使用C++和Qt编写"));
    auto* text = about->findChild<QTextEdit*>(QStringLiteral("编辑框1"));
    QVERIFY(text);
    QVERIFY(text->isReadOnly());
    // The box is centred: 8 + 229 leaves 8 of the window's 245 pixels on the right. Starting at
    // (8, 6), it also leaves pixel (2, 2), which opensFromAboutLabel reads, to the window's
    // background.
    QCOMPARE(text->geometry(), QRect(8, 6, 229, 62));
    // QTextEdit gives its text back with a bare "\n" between blocks, whatever line breaks it was
    // set with.
    QCOMPARE(text->toPlainText(),
             QString(aboutText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    // The two line breaks around the credits make three blocks, so the credits must stay on one
    // line.
    QCOMPARE(text->document()->blockCount(), 3);
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next())
        QCOMPARE(block.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    auto* qtLink = about->findChild<QLabel*>(QStringLiteral("超级链接框1"));
    auto* ownLink = about->findChild<QLabel*>(QStringLiteral("超级链接框2"));
    QVERIFY(qtLink && ownLink);
    QCOMPARE(qtLink->geometry(), QRect(0, 72, 240, 20));
    // The first link ends at 72 + 20 = 92, two pixels above this one.
    QCOMPARE(ownLink->geometry(), QRect(0, 94, 240, 20));
    QVERIFY(qtLink->text().contains(QStringLiteral("href=\"https://www.qt.io\"")));
    QVERIFY(ownLink->text().contains(QStringLiteral("href=\"%1\"").arg(credits::webAddress())));

    // A click opens the link in the web browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    QTest::mouseClick(ownLink, Qt::LeftButton);
    // URL handlers are set for the whole process, so this one must not outlast the click.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(m_openedUrls, QList<QUrl>{QUrl(credits::webAddress())});
}

void TestAboutWindow::secondOpenRaisesTheSameWindow()
{
    QWidget* first = clickAboutLabel();
    QVERIFY(first);
    // The main window is made active first; otherwise the about window could be active already and
    // the last check would prove nothing.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));

    openAboutWindow(*m_window);
    QCOMPARE(aboutWindow(), first);
    QVERIFY(QTest::qWaitForWindowActive(first));
}

void TestAboutWindow::mainWindowStaysUsable()
{
    QVERIFY(clickAboutLabel());
    // The about window is still open here: the main window must become active and take typing
    // beside it.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window));
    QTest::keyClicks(testing::controls(*m_window).targetBox, QStringLiteral("PC01"));
    QCOMPARE(testing::controls(*m_window).targetBox->text(), QStringLiteral("PC01"));
}

void TestAboutWindow::closedWindowOpensAgain()
{
    // QPointer turns null when the widget is destroyed, so this tells a deleted window from a
    // hidden one. Comparing addresses would not do, as a new window may get the old one's address.
    QPointer<QWidget> first = clickAboutLabel();
    QVERIFY(first);
    first->close();
    // Waits, since the deletion may come in a later turn of the event loop.
    QTRY_VERIFY(first.isNull());
    QWidget* second = clickAboutLabel();
    QVERIFY(second);
    QVERIFY(second->isVisible());
}

void TestAboutWindow::opensOnItsNamedText()
{
    QWidget* about = clickAboutLabel();
    QVERIFY(about);
    // There is no focus widget to ask for until one of the program's windows is active.
    QVERIFY(QTest::qWaitForWindowActive(about));
    auto* text = about->findChild<QTextEdit*>(QStringLiteral("编辑框1"));
    QCOMPARE(QApplication::focusWidget(), text);
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(text);
    QVERIFY(node);
    QCOMPARE(node->text(QAccessible::Name), QStringLiteral("程序说明"));
}

void TestAboutWindow::escapeCloses()
{
    QPointer<QWidget> about = clickAboutLabel();
    QVERIFY(about);
    QVERIFY(QTest::qWaitForWindowActive(about));
    // The key goes to whatever holds the focus, which is the text box on opening, so Escape must
    // work from there and not only when sent to the window.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(about.isNull());
    // Escape closes the about window alone.
    QVERIFY(m_window->isVisible());
}

QTEST_MAIN(TestAboutWindow)
#include "tst_about_window.moc"
