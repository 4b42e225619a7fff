#include "app/dialogs.h"
#include "app/main_window.h"
#include "lan/network_services.h"
#include "support/window_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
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
    void refreshShowsProgress();
    void escapeCancelsTheRefresh();
    void exitDuringRefresh_data();
    void exitDuringRefresh();
    void refusedRefreshLeavesTheList();
    void selectionCopiesToTarget();
    void messengerButtonBusyWhileSending();
    void saveAsksForTheFile();
    void saveCancelledAppendsNothing();

  private:
    // Runs `action` inside the refresh, at the first event processing for `hostNumber`.
    void duringHost(int hostNumber, std::function<void()> action);
    QStringList listedNames();
    testing::Controls ui() { return testing::Controls(*m_window); }

    MainWindow* m_window = nullptr;
};

namespace {
const QString kOwnName = QStringLiteral("ombrel-test");
const QString kCancelled = QStringLiteral("\r\n★★★已取消刷新计算机列表。★★★");
} // namespace

void TestWindowFeatures::init()
{
    REQUIRE_OWN_NETWORK_NAMESPACE();
    m_window = new MainWindow;
    testing::startWindow(*m_window);
    m_window->show();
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

void TestWindowFeatures::broadcastReachesTheListedComputers()
{
    ui().computerList->addItems(
        {kOwnName, QStringLiteral("nosuchpc"), QStringLiteral("localhost")});
    ui().inputBox->setPlainText(QStringLiteral("大家好"));

    QCOMPARE(testing::historyAddedByClick(*m_window, ui().broadcastButton),
             QStringLiteral("\r\n★★★广播消息被发送到下列计算机：|ombrel-test|localhost|★★★"));
    QCOMPARE(ui().inputBox->toPlainText(), QString());
    QCOMPARE(ui().computerList->count(), 3);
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
    QCOMPARE(ui().targetBox->text(), QStringLiteral("PC08"));
    QCOMPARE(ui().inputBox->toPlainText(), QStringLiteral("typed"));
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
    QTest::mouseClick(ui().refreshButton, Qt::LeftButton);

    QCOMPARE(seen.status, QStringLiteral("正在刷新计算机列表，请稍候。"));
    QVERIFY(seen.cancelEnabled);
    QVERIFY(!seen.refreshEnabled);
    QVERIFY(seen.progressShown);
    QVERIFY(seen.waitCursor);
    QCOMPARE(seen.names, QStringList());

    QCOMPARE(listedNames(), QStringList{kOwnName});
    QCOMPARE(ui().statusLine->text(), QString());
    QCOMPARE(ui().progressBar->value(), 255);
    QVERIFY(!ui().progressBar->isVisible());
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!ui().cancelRefreshButton->isEnabled());
    QVERIFY(ui().refreshButton->isEnabled());
}

void TestWindowFeatures::escapeCancelsTheRefresh()
{
    duringHost(7, [this] { QTest::keyClick(ui().inputBox, Qt::Key_Escape); });
    QTest::mouseClick(ui().refreshButton, Qt::LeftButton);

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
    duringHost(30, [&] {
        if (fromTrayMenu)
            ui().trayMenu->actions().constLast()->trigger();
        else
            QTest::mouseClick(ui().exitButton, Qt::LeftButton);
    });
    QTimer::singleShot(0, m_window, [&] { m_window->core().refreshComputerList(); });
    QCOMPARE(QCoreApplication::exec(), 0);

    // The scan stopped where the exit was chosen instead of running on underneath.
    QCOMPARE(ui().progressBar->value(), 30);
    QVERIFY(m_window->core().history.text().endsWith(kCancelled));
    QVERIFY(!m_window->core().state.refreshInProgress);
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
    m_window->core().refreshComputerList();
    QCOMPARE(ui().targetBox->text(), QStringLiteral("甲机"));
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
