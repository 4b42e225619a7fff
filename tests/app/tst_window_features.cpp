#include "app/dialogs.h"
#include "app/eliding_line_edit.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "files/text_codec.h"
#include "lan/network_services.h"
#include "session/instance_lock.h"
#include "support/window_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

// What the window shows of the core's features: the input and target boxes, the
// computer list and progress bar of a refresh, the busy messenger button, the save
// dialog and the window coming up on an arrival. The features' own texts and bytes are
// tested on the core.
class TestWindowFeatures : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void sendUsesTheBoxes();
    void broadcastReachesTheListedComputers();
    void arrivalRestoresWindow_data();
    void arrivalRestoresWindow();
    void arrivalKeepsTheTargetWhileWriting_data();
    void arrivalKeepsTheTargetWhileWriting();
    void refreshShowsProgress();
    void escapeCancelsTheRefresh();
    void exitDuringRefresh_data();
    void exitDuringRefresh();
    void exitConfirmationDoesNotHoldTheRefresh();
    void refusedRefreshLeavesTheList();
    void selectionCopiesToTarget();
    void longNamesShowBothEnds();
    void largerWindowGivesTheViewsTheRoom_data();
    void largerWindowGivesTheViewsTheRoom();
    void messengerButtonBusyWhileSending();
    void saveAsksForTheFile();
    void saveCancelledAppendsNothing();

  private:
    // Runs `action` inside the refresh, at the first event processing for `hostNumber`.
    void duringHost(int hostNumber, std::function<void()> action);
    // Clicks the refresh button and waits for the refresh's end.
    void refreshToTheEnd();
    QStringList listedNames();
    testing::Controls ui() { return testing::Controls(*m_window); }

    MainWindow* m_window = nullptr;
};

namespace {
const QString kOwnName = QStringLiteral("ombrel-test");
const QString kStarted = QStringLiteral("\r\n★★★正在刷新计算机列表，请稍候……★★★");
const QString kFinished = QStringLiteral("\r\n★★★计算机列表刷新完毕。★★★");
const QString kCancelled = QStringLiteral("\r\n★★★已取消刷新计算机列表。★★★");
} // namespace

void TestWindowFeatures::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void TestWindowFeatures::cleanup()
{
    delete m_window;
    m_window = nullptr;
    dialogs::setMessageBoxResponder({});
    dialogs::setSaveFileResponder({});
}

void TestWindowFeatures::duringHost(int hostNumber, std::function<void()> action)
{
    auto* trigger = new QObject(m_window);
    connect(&m_window->core(), &Core::hostProbed, trigger,
            [this, trigger, hostNumber, action](int done) {
                if (done != hostNumber - 1)
                    return;
                QTimer::singleShot(0, m_window, action);
                delete trigger;
            });
}

void TestWindowFeatures::refreshToTheEnd()
{
    QSignalSpy ended(&m_window->core(), &Core::refreshEnded);
    QTest::mouseClick(ui().refreshButton, Qt::LeftButton);
    QVERIFY(ended.wait(20000));
}

QStringList TestWindowFeatures::listedNames()
{
    QStringList names;
    for (int row = 0; row < ui().computerList->count(); ++row)
        names << ui().computerList->item(row)->text();
    return names;
}

// The send button sends the target box's name the input box's text (line breaks as CR LF)
// with the signature; the input box is emptied and the reply address is the sender's.
void TestWindowFeatures::sendUsesTheBoxes()
{
    ui().targetBox->setText(kOwnName);
    ui().inputBox->setPlainText(QStringLiteral("第一行\n第二行"));
    ui().signatureBox->setText(QStringLiteral("张三"));

    const QString added = testing::historyAddedByClick(*m_window, ui().sendButton);
    QVERIFY2(added.endsWith(QStringLiteral("发送给|ombrel-test|的信息：\r\n第一行\r\n第二行"
                                           "\r\n★★★信息已发送到目标计算机。★★★")),
             qPrintable(added));
    QCOMPARE(ui().inputBox->toPlainText(), QString());

    ui().targetBox->setText(QStringLiteral("someone else"));
    QTRY_VERIFY(m_window->core().history.text().endsWith(
        QStringLiteral("给您发送的信息：\r\n第一行\r\n第二行——张三")));
    QCOMPARE(ui().targetBox->text(), kOwnName);
}

// The broadcast goes to the core's list, which the window's list shows.
void TestWindowFeatures::broadcastReachesTheListedComputers()
{
    refreshToTheEnd();
    QCOMPARE(listedNames(), QStringList{kOwnName});
    ui().inputBox->setPlainText(QStringLiteral("大家好"));

    QCOMPARE(testing::historyAddedByClick(*m_window, ui().broadcastButton),
             QStringLiteral("\r\n★★★广播消息被发送到下列计算机：|ombrel-test|★★★"));
    QCOMPARE(ui().inputBox->toPlainText(), QString());
    QCOMPARE(ui().computerList->count(), 1);
}

void TestWindowFeatures::arrivalRestoresWindow_data()
{
    QTest::addColumn<bool>("minimize");
    QTest::addColumn<bool>("windowHidden");
    QTest::newRow("hidden to the tray") << false << true;
    QTest::newRow("minimized") << true << false;
}

void TestWindowFeatures::arrivalRestoresWindow()
{
    QFETCH(bool, minimize);
    QFETCH(bool, windowHidden);
    if (minimize) {
        m_window->showMinimized();
    } else {
        // Sent to the tray (this platform has none, where that only minimizes).
        m_window->hideMainWindow();
        m_window->hide();
    }
    QCOMPARE(m_window->windowHidden(), windowHidden);
    ui().inputBox->setPlainText(QStringLiteral("typed"));

    QUdpSocket peer;
    peer.writeDatagram(QByteArray("|PC08|wake up"), QHostAddress::LocalHost,
                       platform::udpPortOf(m_window->core().state.listenPort));
    QTRY_VERIFY(m_window->core().history.text().endsWith(QStringLiteral("|PC08|wake up")));

    // The window comes up once for the slice of arrivals it belongs to.
    QTRY_VERIFY(m_window->isVisible() && !m_window->isMinimized());
    QCOMPARE(m_window->windowHidden(), windowHidden);
    // The half-written text stays addressed as it was (arrivalKeepsTheTargetWhileWriting).
    QCOMPARE(ui().targetBox->text(), QString());
    QCOMPARE(ui().inputBox->toPlainText(), QStringLiteral("typed"));
}

void TestWindowFeatures::arrivalKeepsTheTargetWhileWriting_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("status");
    QTest::newRow("writing")
        << "半句话"
        << "pc-b"
        << "pc-c发来了信息。输入框中有未发送的文字，目标计算机未改变，仍为pc-b。";
    QTest::newRow("writing, no target yet")
        << "半句话"
        << ""
        << "pc-c发来了信息。输入框中有未发送的文字，目标计算机未改变。";
    QTest::newRow("nothing typed") << ""
                                   << "pc-c"
                                   << "";
}

// A user picks pc-b and writes; pc-c's message is shown but the half-written text stays
// addressed to pc-b, and Ctrl+Enter sends it there.
void TestWindowFeatures::arrivalKeepsTheTargetWhileWriting()
{
    QFETCH(QString, typed);
    QFETCH(QString, target);
    QFETCH(QString, status);
    ui().computerList->addItems({QStringLiteral("pc-a"), QStringLiteral("pc-b")});
    if (typed.isEmpty())
        QTest::mouseClick(ui().computerList->viewport(), Qt::LeftButton, {},
                          ui().computerList->visualItemRect(ui().computerList->item(1)).center());
    ui().inputBox->setPlainText(typed);
    if (!typed.isEmpty() && !target.isEmpty())
        QTest::mouseClick(ui().computerList->viewport(), Qt::LeftButton, {},
                          ui().computerList->visualItemRect(ui().computerList->item(1)).center());
    ui().statusLine->clear();

    QUdpSocket peer;
    peer.writeDatagram(QByteArray("|pc-c|are you there?"), QHostAddress::LocalHost,
                       platform::udpPortOf(m_window->core().state.listenPort));
    QTRY_VERIFY(m_window->core().history.text().endsWith(QStringLiteral("|pc-c|are you there?")));
    QCOMPARE(ui().targetBox->text(), target);
    QCOMPARE(ui().statusLine->text(), status);
    QCOMPARE(ui().inputBox->toPlainText(), typed);
}

void TestWindowFeatures::refreshShowsProgress()
{
    ui().computerList->addItem(QStringLiteral("left over"));
    ui().statusLine->setText(QStringLiteral("old hint"));

    struct Seen
    {
        QString status;
        bool cancelEnabled, refreshEnabled, progressShown, waitCursor;
        QStringList names;
    } seen{};
    duringHost(2, [&] {
        seen = {ui().statusLine->text(),
                ui().cancelRefreshButton->isEnabled(),
                ui().refreshButton->isEnabled(),
                ui().progressBar->isVisible(),
                QApplication::overrideCursor() &&
                    QApplication::overrideCursor()->shape() == Qt::WaitCursor,
                listedNames()};
    });
    refreshToTheEnd();

    QCOMPARE(seen.status, QStringLiteral("正在刷新计算机列表，请稍候。"));
    QVERIFY(seen.cancelEnabled);
    QVERIFY(!seen.refreshEnabled);
    QVERIFY(seen.progressShown);
    QVERIFY(seen.waitCursor);
    QCOMPARE(seen.names, QStringList());

    QCOMPARE(listedNames(), QStringList{kOwnName});
    QCOMPARE(ui().statusLine->text(), QString());
    QCOMPARE(ui().progressBar->value(), 254);
    QVERIFY(!ui().progressBar->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!ui().cancelRefreshButton->isEnabled());
    QVERIFY(ui().refreshButton->isEnabled());
}

void TestWindowFeatures::escapeCancelsTheRefresh()
{
    duringHost(7, [this] { QTest::keyClick(ui().inputBox, Qt::Key_Escape); });
    refreshToTheEnd();

    QVERIFY(m_window->core().history.text().endsWith(kCancelled));
    QCOMPARE(ui().progressBar->value(), 7);
    QCOMPARE(listedNames(), QStringList{kOwnName});
    QVERIFY(ui().refreshButton->isEnabled());
}

void TestWindowFeatures::exitDuringRefresh_data()
{
    QTest::addColumn<bool>("fromTrayMenu");
    QTest::newRow("tray menu exit") << true;
    QTest::newRow("exit button, confirmed") << false;
}

void TestWindowFeatures::exitDuringRefresh()
{
    QFETCH(bool, fromTrayMenu);

    dialogs::setMessageBoxResponder(
        [](const dialogs::MessageBoxRequest&) { return QMessageBox::Yes; });
    QSignalSpy probed(&m_window->core(), &Core::hostProbed);
    duringHost(30, [&] {
        if (fromTrayMenu)
            ui().trayMenu->actions().constLast()->trigger();
        else
            QTest::mouseClick(ui().exitButton, Qt::LeftButton);
    });
    QTimer::singleShot(0, m_window, [&] { m_window->core().refreshComputerList(); });
    QCOMPARE(QCoreApplication::exec(), 0);

    // The program ends where the exit was chosen: the scan went no further than the host
    // being probed, and nothing of it was left to finish first.
    QVERIFY2(probed.constLast().constFirst().toInt() <= 30,
             qPrintable(probed.constLast().constFirst().toString()));
    QVERIFY(!m_window->core().history.text().endsWith(kFinished));
    // What is left goes with the window, the lock with it.
    delete m_window;
    m_window = nullptr;
    platform::InstanceLock lock =
        platform::InstanceLock::acquire(QStringLiteral("ombrel.net.zindle"));
    QVERIFY(lock.held());
    lock.release();
}

// The exit confirmation runs a modal loop of its own; the scan goes on inside it and ends
// as usual while the box waits for its answer.
void TestWindowFeatures::exitConfirmationDoesNotHoldTheRefresh()
{
    QString boxTitle;
    QString historyAtEnd;
    QSignalSpy ended(&m_window->core(), &Core::refreshEnded);
    connect(&m_window->core(), &Core::refreshEnded, this, [&] {
        historyAtEnd = m_window->core().history.text();
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            boxTitle = box->windowTitle();
            box->button(QMessageBox::No)->click();
        }
    });
    const QString before = m_window->core().history.text();
    duringHost(2, [this] { QTest::mouseClick(ui().exitButton, Qt::LeftButton); });
    QTest::mouseClick(ui().refreshButton, Qt::LeftButton);
    QVERIFY(ended.wait(20000));

    QCOMPARE(boxTitle, QStringLiteral("确认退出"));
    QCOMPARE(historyAtEnd, before + kStarted + kFinished);
    QCOMPARE(listedNames(), QStringList{kOwnName});
    QCOMPARE(ui().progressBar->value(), 254);
    // Answered No: the program runs on, its lock held.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    QVERIFY(m_window->isVisible());
    QVERIFY(m_window->core().state.instanceAtom.held());
}

void TestWindowFeatures::refusedRefreshLeavesTheList()
{
    m_window->core().state.subnetPrefix.clear();
    ui().computerList->addItem(QStringLiteral("earlier"));

    QTest::mouseClick(ui().refreshButton, Qt::LeftButton);

    QCOMPARE(listedNames(), QStringList{QStringLiteral("earlier")});
    QVERIFY(ui().refreshButton->isEnabled());
    QVERIFY(!ui().progressBar->isVisible());
}

void TestWindowFeatures::selectionCopiesToTarget()
{
    QListWidget* list = ui().computerList;
    list->addItems({QStringLiteral("甲机"), QStringLiteral("beta"), QStringLiteral("gamma")});
    ui().targetBox->setText(QStringLiteral("typed"));

    const auto clickRow = [list](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    };
    clickRow(1);
    QCOMPARE(ui().targetBox->text(), QStringLiteral("beta"));

    // Typing over it and choosing the same name again takes the name again.
    ui().targetBox->setText(QStringLiteral("typed again"));
    clickRow(1);
    QCOMPARE(ui().targetBox->text(), QStringLiteral("beta"));

    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    QCOMPARE(ui().targetBox->text(), QStringLiteral("甲机"));

    // A refresh empties the list but leaves the target alone.
    refreshToTheEnd();
    QCOMPARE(ui().targetBox->text(), QStringLiteral("甲机"));
}

// The list is narrow and the target box short: a long name shows whole under the mouse in
// the list, and from its beginning in the target box, whether picked or from an arrival.
void TestWindowFeatures::longNamesShowBothEnds()
{
    const QString longName = QStringLiteral("财务部王小明的笔记本电脑") + QString(30, u'甲');
    emit m_window->core().computerFound(longName, QStringLiteral("10.77.0.9"), Receiver::Unknown);
    emit m_window->core().refreshEnded();
    QListWidget* list = ui().computerList;
    QListWidgetItem* item = list->item(list->count() - 1);
    QCOMPARE(item->text(), longName);
    QCOMPARE(item->toolTip(), longName);
    // The row is no wider than the list: its text is cut in the middle, not scrolled off.
    QVERIFY(list->visualItemRect(item).width() <= list->viewport()->width());
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    QCOMPARE(ui().targetBox->text(), longName);
    QCOMPARE(ui().targetBox->cursorPosition(), 0);
    // Both ends in sight, the whole name under the mouse; being edited, the whole name.
    auto* box = qobject_cast<ElidingLineEdit*>(ui().targetBox);
    QVERIFY(box);
    const QString shown = box->shownText();
    QVERIFY2(shown.startsWith(QStringLiteral("财务部")) && shown.endsWith(u'甲') &&
                 shown.contains(u'…'),
             qPrintable(shown));
    QVERIFY(box->fontMetrics().horizontalAdvance(shown) < box->width());
    QCOMPARE(box->toolTip(), longName);
    const QImage picked = ui().targetBox->grab().toImage();
    box->setFocus();
    QCOMPARE(box->shownText(), longName);
    box->clearFocus();
    ui().targetBox->setText(QStringLiteral("pc-b"));
    QCOMPARE(box->shownText(), QStringLiteral("pc-b"));
    QCOMPARE(box->toolTip(), QString());

    ui().targetBox->clear();
    const QString sender = QStringLiteral("销售部李华的台式电脑") + QString(30, u'甲');
    links::Message message;
    message.sender = {links::LinkKind::Ombrel, QStringLiteral("127.0.0.1"), sender, sender, {}};
    message.text = QStringLiteral("|") + sender +
                   QStringLiteral("|于2026-12-13 08:00:00给您发送的信息：\r\n在吗");
    message.headerIncluded = true;
    m_window->core().onDatagramArrived(message);
    QTRY_COMPARE(ui().targetBox->text(), sender);
    QCOMPARE(ui().targetBox->cursorPosition(), 0);
    QVERIFY(box->shownText().startsWith(QStringLiteral("销售部")));
    // The two names differ at their beginning: what the box draws differs too.
    QVERIFY(ui().targetBox->grab().toImage() != picked);
}

void TestWindowFeatures::largerWindowGivesTheViewsTheRoom_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QSize>("shown");
    QTest::newRow("design size") << QSize(639, 458) << QSize(639, 458);
    QTest::newRow("smaller keeps the design size") << QSize(400, 300) << QSize(639, 458);
    QTest::newRow("one pixel more") << QSize(640, 459) << QSize(640, 459);
    QTest::newRow("1280x800") << QSize(1280, 800) << QSize(1280, 800);
    QTest::newRow("wide and low") << QSize(1600, 470) << QSize(1600, 470);
}

// The history view and the input box take the extra room and the list grows in height;
// the right-hand column keeps its width, its order and its distance from the right edge;
// nothing overlaps and nothing leaves the window.
void TestWindowFeatures::largerWindowGivesTheViewsTheRoom()
{
    QFETCH(QSize, size);
    QFETCH(QSize, shown);
    const QSize design(639, 458);
    QCOMPARE(m_window->minimumSize(), design);
    QHash<QString, QRect> atDesign;
    for (QWidget* control : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        atDesign.insert(control->objectName(), control->geometry());

    m_window->resize(size);
    QCOMPARE(m_window->size(), shown);
    const int wider = shown.width() - design.width();
    const int taller = shown.height() - design.height();
    const testing::Controls ui(*m_window);

    for (QWidget* control :
         {static_cast<QWidget*>(ui.exitButton), static_cast<QWidget*>(ui.signatureBox),
          static_cast<QWidget*>(ui.clearButton), static_cast<QWidget*>(ui.saveButton),
          static_cast<QWidget*>(ui.sendButton), static_cast<QWidget*>(ui.broadcastButton),
          static_cast<QWidget*>(ui.messengerButton), static_cast<QWidget*>(ui.minimizeButton),
          static_cast<QWidget*>(ui.aboutLink)}) {
        const QRect before = atDesign.value(control->objectName());
        QCOMPARE(control->size(), before.size());
        QCOMPARE(m_window->width() - control->geometry().right(), design.width() - before.right());
    }
    // Top to bottom as designed, the send buttons beside the input box.
    const QList<QWidget*> column{ui.exitButton,     ui.signatureBox, ui.clearButton,
                                 ui.saveButton,     ui.sendButton,   ui.broadcastButton,
                                 ui.messengerButton};
    for (qsizetype below = 1; below < column.size(); ++below)
        QVERIFY(column[below - 1]->geometry().bottom() < column[below]->geometry().top());
    QVERIFY(ui.sendButton->geometry().top() >= ui.inputBox->geometry().top());
    QVERIFY(ui.messengerButton->geometry().bottom() <= ui.inputBox->geometry().bottom());

    const QRect history = ui.historyView->geometry();
    const QRect input = ui.inputBox->geometry();
    QCOMPARE(history.width(), atDesign.value(ui.historyView->objectName()).width() + wider);
    QCOMPARE(input.width(), history.width());
    QCOMPARE(history.height() + input.height(),
             atDesign.value(ui.historyView->objectName()).height() +
                 atDesign.value(ui.inputBox->objectName()).height() + taller);
    QVERIFY(history.height() >= atDesign.value(ui.historyView->objectName()).height());
    QVERIFY(input.height() >= atDesign.value(ui.inputBox->objectName()).height());
    QCOMPARE(input.top() - history.bottom(),
             atDesign.value(ui.inputBox->objectName()).top() -
                 atDesign.value(ui.historyView->objectName()).bottom());
    QCOMPARE(ui.computerList->height(),
             atDesign.value(ui.computerList->objectName()).height() + taller);
    QCOMPARE(ui.computerList->width(), atDesign.value(ui.computerList->objectName()).width());
    QCOMPARE(m_window->height() - ui.statusLine->geometry().bottom(),
             design.height() - atDesign.value(ui.statusLine->objectName()).bottom());

    // What the design keeps apart stays apart (the progress bar is drawn over the status
    // line, the minimize button over the title), and nothing leaves the window.
    const QList<QWidget*> all = m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* control : all) {
        const QString name = control->objectName();
        if (!atDesign.contains(name) || name.isEmpty())
            continue;
        QVERIFY2(m_window->rect().contains(control->geometry()), qPrintable(name));
        for (QWidget* other : all) {
            const QString otherName = other->objectName();
            if (other == control || otherName.isEmpty() || !atDesign.contains(otherName) ||
                atDesign.value(name).intersects(atDesign.value(otherName)))
                continue;
            QVERIFY2(!control->geometry().intersects(other->geometry()),
                     qPrintable(name + u' ' + otherName));
        }
    }
}

// The button is disabled and the wait cursor shown while smbclient runs; both come back
// whatever the outcome.
void TestWindowFeatures::messengerButtonBusyWhileSending()
{
    QVERIFY(ui().messengerButton->isEnabled());
    bool disabledWhileRunning = false;
    bool waitCursorWhileRunning = false;
    connect(&m_window->core(), &Core::messengerSendStarted, this, [&] {
        disabledWhileRunning = !ui().messengerButton->isEnabled();
        waitCursorWhileRunning = QApplication::overrideCursor() &&
                                 QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    ui().targetBox->setText(kOwnName);
    ui().inputBox->setPlainText(QStringLiteral("你在吗？"));
    const QByteArray originalPath = qgetenv("PATH");
    qputenv("PATH", "/nonexistent");

    const QString added = testing::historyAddedByClick(*m_window, ui().messengerButton);
    qputenv("PATH", originalPath);

    QVERIFY2(added.endsWith(QStringLiteral("×××使用信使服务发送信息到计算机|ombrel-test|失败！×××"
                                           "\r\n×××找不到smbclient程序，请先安装smbclient"
                                           "（sudo apt install smbclient）。×××")),
             qPrintable(added));
    QVERIFY(disabledWhileRunning);
    QVERIFY(waitCursorWhileRunning);
    QVERIFY(ui().messengerButton->isEnabled());
    QCOMPARE(QApplication::overrideCursor(), nullptr);
    QCOMPARE(ui().inputBox->toPlainText(), QStringLiteral("你在吗？"));
}

void TestWindowFeatures::saveAsksForTheFile()
{
    QList<dialogs::SaveFileRequest> requests;
    const QString fileName = QDir::temp().filePath(QStringLiteral("ombrel-window-save.txt"));
    dialogs::setSaveFileResponder([&](const dialogs::SaveFileRequest& request) {
        requests.append(request);
        return fileName;
    });

    QCOMPARE(testing::historyAddedByClick(*m_window, ui().saveButton),
             QStringLiteral("\r\n★★★保存文件完毕。★★★"));
    QVERIFY(QFile::remove(fileName));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].title, QStringLiteral("保存信息历史"));
    QCOMPARE(requests[0].filter, QStringLiteral("*.txt"));
    QCOMPARE(requests[0].defaultSuffix, QStringLiteral("txt"));
}

void TestWindowFeatures::saveCancelledAppendsNothing()
{
    int requests = 0;
    dialogs::setSaveFileResponder([&](const dialogs::SaveFileRequest&) {
        ++requests;
        return QString();
    });

    QCOMPARE(testing::historyAddedByClick(*m_window, ui().saveButton), QString());
    QCOMPARE(requests, 1);
}

QTEST_MAIN(TestWindowFeatures)
#include "tst_window_features.moc"
