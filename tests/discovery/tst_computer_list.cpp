/*
 * Drives a real main window through refreshes of its computer list and checks the history, the
 * list, the progress bar and the buttons during and after them. A refresh returns only when it has
 * ended but processes events while it runs, so a test plants an action beforehand through
 * duringHost, starts the refresh, and compares results once it is back. Each test and each data
 * row gets a window of its own from init, which cleanup destroys. The expected history is built by
 * appending the start, finish and cancel lines to the text from before.
 */
#include "app/dialogs.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "discovery/computer_list.h"
#include "support/test_support.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

// The computer list refresh on the namespace's own subnet, where only this computer
// (10.77.0.7, "ombrel-test") answers, and the list's selection.
class TestComputerList : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void refreshFillsTheList();
    void cancelStopsAfterTheHostBeingProbed_data();
    void cancelStopsAfterTheHostBeingProbed();
    void exitDuringRefresh_data();
    void exitDuringRefresh();
    void refusedWithoutAddress();
    void selectionCopiesToTarget();

  private:
    // Runs `action` inside the refresh, at the first event processing for `hostNumber`.
    void duringHost(int hostNumber, std::function<void()> action);
    // The names in row order, so comparisons check order and duplicates as well.
    QStringList listedNames() const;

    // Owned here: created by init, deleted by cleanup, null in between.
    MainWindow* m_window = nullptr;
};

namespace {
// Each line starts with its own line break, so it can be added straight to the earlier history
// text and the whole compared exactly.
const QString kStarted = QStringLiteral("\r\n★★★正在刷新计算机列表，请稍候……★★★");
const QString kFinished = QStringLiteral("\r\n★★★计算机列表刷新完毕。★★★");
const QString kCancelled = QStringLiteral("\r\n★★★已取消刷新计算机列表。★★★");
} // namespace

void TestComputerList::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestComputerList::cleanup()
{
    // Qt Test runs cleanup after a failed test as well, so the window is freed here and not at the
    // end of each test. A trigger from duringHost that never fired is its child and goes with it.
    delete m_window;
    m_window = nullptr;
    // The responder is not part of the window, so without this the automatic answer would carry
    // over to the next test.
    dialogs::setMessageBoxResponder({});
}

void TestComputerList::duringHost(int hostNumber, std::function<void()> action)
{
    // Posted as the previous host's progress is shown, so it runs at the next host's
    // first event processing.
    auto* trigger = new QObject(m_window);
    // The trigger is the connection's context object: deleting it breaks the connection, which
    // makes the action run once even if a later refresh passes the same value.
    connect(m_window->progressBar, &QProgressBar::valueChanged, trigger,
            [this, trigger, hostNumber, action](int value) {
                // For host 30 this waits for the value 29, shown when host 29 is done.
                if (value != hostNumber - 1)
                    return;
                // A zero timer defers the action to the next event processing instead of running
                // it inside the progress update. The timer has its own copy of the action, so the
                // trigger can go right after.
                QTimer::singleShot(0, m_window, action);
                delete trigger;
            });
}

QStringList TestComputerList::listedNames() const
{
    QStringList names;
    for (int row = 0; row < m_window->computerList->count(); ++row)
        names << m_window->computerList->item(row)->text();
    return names;
}

void TestComputerList::refreshFillsTheList()
{
    // An old entry and an old hint, so that the empty list and status line checked below prove the
    // refresh cleared them.
    m_window->computerList->addItem(QStringLiteral("left over"));
    m_window->statusLine->setText(QStringLiteral("old hint"));
    const QString before = m_window->historyView->text();

    // Values are recorded in mid-refresh and compared afterwards, because a failing QCOMPARE
    // inside the lambda would return from the lambda only and let the test go on.
    struct Seen
    {
        QString status;
        QString history;
        bool inProgress, cancelEnabled, refreshEnabled, progressShown, waitCursor;
        QStringList names;
    } seen{};
    duringHost(2, [&] {
        seen = {m_window->statusLine->text(),
                m_window->historyView->text(),
                m_window->state.refreshInProgress,
                m_window->cancelRefreshButton->isEnabled(),
                m_window->refreshButton->isEnabled(),
                m_window->progressBar->isVisible(),
                QApplication::overrideCursor() &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor,
                listedNames()};
    });
    // The click returns when the whole refresh is over, so the checks below need no waiting.
    QTest::mouseClick(m_window->refreshButton, Qt::LeftButton);

    QCOMPARE(seen.status, QStringLiteral("正在刷新计算机列表，请稍候。"));
    QCOMPARE(seen.history, before + kStarted);
    QVERIFY(seen.inProgress);
    QVERIFY(seen.cancelEnabled);
    QVERIFY(!seen.refreshEnabled);
    QVERIFY(seen.progressShown);
    QVERIFY(seen.waitCursor);
    // Host 2 comes before host 7, the one that answers, so the list is empty here, with the old
    // entry already gone.
    QCOMPARE(seen.names, QStringList());

    QCOMPARE(m_window->historyView->text(), before + kStarted + kFinished);
    QCOMPARE(listedNames(), QStringList{QStringLiteral("ombrel-test")});
    QCOMPARE(m_window->statusLine->text(), QString());
    QCOMPARE(m_window->progressBar->value(), 255);
    QVERIFY(!m_window->progressBar->isVisible());
    // No override cursor may remain, or the application would keep showing the wait cursor.
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!m_window->state.refreshInProgress);
    QVERIFY(!m_window->state.cancelRequested);
    QVERIFY(!m_window->cancelRefreshButton->isEnabled());
    QVERIFY(m_window->refreshButton->isEnabled());
}

void TestComputerList::cancelStopsAfterTheHostBeingProbed_data()
{
    QTest::addColumn<int>("hostNumber");
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("cancel button at host 1") << 1 << false;
    // Cancelling while host 7 is being probed must still keep its answer.
    QTest::newRow("Esc at host 7, the one that answers") << 7 << true;
    QTest::newRow("cancel button at host 120") << 120 << false;
    // The cancel test comes before the finished test.
    QTest::newRow("Esc at host 255") << 255 << true;
}

void TestComputerList::cancelStopsAfterTheHostBeingProbed()
{
    QFETCH(int, hostNumber);
    QFETCH(bool, byEscape);

    const QString before = m_window->historyView->text();
    const auto cancel = [&] {
        if (byEscape)
            QTest::keyClick(m_window->inputBox, Qt::Key_Escape);
        else
            QTest::mouseClick(m_window->cancelRefreshButton, Qt::LeftButton);
    };
    // There is no earlier host whose progress could trigger the action, so the timer is set before
    // the refresh and fires at its first event processing.
    if (hostNumber == 1)
        QTimer::singleShot(0, m_window, cancel);
    else
        duringHost(hostNumber, cancel);
    refreshComputerList(*m_window);

    // The host being probed is completed and counted before the refresh stops: a cancel at host
    // 120 leaves the bar at 120, not 119.
    QCOMPARE(m_window->progressBar->value(), hostNumber);
    QCOMPARE(m_window->historyView->text(), before + kStarted + kCancelled);
    // Names found before the cancel stay listed: rows 7, 120 and 255 have passed the answering
    // host, row 1 has not.
    QCOMPARE(listedNames(), hostNumber >= 7 ? QStringList{"ombrel-test"} : QStringList());
    // A request left set could cancel the next refresh, which is run below to its end.
    QVERIFY(!m_window->state.cancelRequested);
    QVERIFY(!m_window->state.refreshInProgress);
    QVERIFY(m_window->refreshButton->isEnabled());

    // The next refresh runs to its end.
    QTest::mouseClick(m_window->refreshButton, Qt::LeftButton);
    QCOMPARE(m_window->historyView->text(), before + kStarted + kCancelled + kStarted + kFinished);
    QCOMPARE(listedNames(), QStringList{QStringLiteral("ombrel-test")});
}

void TestComputerList::exitDuringRefresh_data()
{
    QTest::addColumn<bool>("fromTrayMenu");
    QTest::newRow("tray menu exit") << true;
    QTest::newRow("exit button, confirmed") << false;
}

void TestComputerList::exitDuringRefresh()
{
    QFETCH(bool, fromTrayMenu);

    // Answers the exit button's question without a dialog, which would otherwise wait for a user.
    dialogs::setMessageBoxResponder(
        [](const dialogs::MessageBoxRequest&) { return QMessageBox::Yes; });
    duringHost(30, [&] {
        // The exit entry is taken by position, as the last one in the tray menu, so a new entry
        // placed after it would break this row.
        if (fromTrayMenu)
            m_window->trayMenu->actions().constLast()->trigger();
        else
            QTest::mouseClick(m_window->exitButton, Qt::LeftButton);
    });
    // Starts the refresh from inside the event loop, since quitting has an effect only on a loop
    // that is running. The exit then happens within the refresh, and exec returns once that has
    // unwound.
    QTimer::singleShot(0, m_window, [&] { refreshComputerList(*m_window); });
    QCOMPARE(QCoreApplication::exec(), 0);

    // The scan stopped where the exit was chosen instead of running on underneath.
    QCOMPARE(m_window->progressBar->value(), 30);
    QVERIFY(m_window->historyView->text().endsWith(kCancelled));
    QVERIFY(!m_window->state.refreshInProgress);
}

void TestComputerList::refusedWithoutAddress()
{
    // An empty prefix stands for a computer without a network address.
    m_window->state.subnetPrefix.clear();
    m_window->computerList->addItem(QStringLiteral("earlier"));
    const QString before = m_window->historyView->text();

    QTest::mouseClick(m_window->refreshButton, Qt::LeftButton);

    QCOMPARE(m_window->historyView->text(),
             before + QStringLiteral("\r\n×××找不到本机的网络地址，无法刷新计算机列表！×××"));
    // The refusal comes before the list is emptied, so the earlier entry survives.
    QCOMPARE(listedNames(), QStringList{QStringLiteral("earlier")});
    QVERIFY(m_window->refreshButton->isEnabled());
    QVERIFY(!m_window->progressBar->isVisible());
    QVERIFY(!m_window->state.refreshInProgress);
}

void TestComputerList::selectionCopiesToTarget()
{
    QListWidget* list = m_window->computerList;
    list->addItems({QStringLiteral("甲机"), QStringLiteral("beta"), QStringLiteral("gamma")});
    m_window->targetBox->setText(QStringLiteral("typed"));

    // Item rectangles are in viewport coordinates, so the click goes to the viewport and not to
    // the list widget itself.
    const auto clickRow = [list](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    };
    clickRow(1);
    QCOMPARE(m_window->targetBox->text(), QStringLiteral("beta"));

    // Typing over it and choosing the same name again takes the name again.
    m_window->targetBox->setText(QStringLiteral("typed again"));
    // Row 1 is already the current row, so copying only when the current row changes would miss
    // this click.
    clickRow(1);
    QCOMPARE(m_window->targetBox->text(), QStringLiteral("beta"));

    list->setFocus();
    // Moves from row 1 to row 0: choosing by keyboard copies the name just as a click does.
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(m_window->targetBox->text(), QStringLiteral("甲机"));

    // A refresh empties the list but leaves the target alone.
    refreshComputerList(*m_window);
    QCOMPARE(m_window->targetBox->text(), QStringLiteral("甲机"));
}

QTEST_MAIN(TestComputerList)
#include "tst_computer_list.moc"
