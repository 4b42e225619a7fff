// The window's part of the program's start and end; the core does the rest.
#include "app/dialogs.h"
#include "app/main_window.h"
#include "app/tray.h"
#include "history/credits.h"
#include "session/keyboard_focus.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

namespace {

// The box of a second start, once the running copy has answered: true with or without a
// tray, and where the running copy did not answer.
QString alreadyRunningText(platform::ShowAnswer answer)
{
    switch (answer) {
    case platform::ShowAnswer::ShownInTray:
        return QStringLiteral("程序已在运行，请双击任务栏小图标。");
    case platform::ShowAnswer::ShownNoTray:
        return QStringLiteral("程序已在运行，它的窗口已显示在屏幕上。");
    case platform::ShowAnswer::NoAnswer:
        break;
    }
    return QStringLiteral("程序已在运行，但它没有应答。请在任务栏或托盘中找到它的窗口。");
}

} // namespace

bool MainWindow::runStartupSequence()
{
    if (!m_core.takeInstanceGuard()) {
        // The running copy shows its window first, then this box tells the user so; the
        // program ends once it is dismissed.
        platform::RunningCopy::askToShow(
            Core::kInstanceName, QCoreApplication::instance(), [](platform::ShowAnswer answer) {
                dialogs::showMessageBox(
                    nullptr, {credits::programTitle(), alreadyRunningText(answer),
                              QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok});
                QCoreApplication::exit(0);
            });
        return false;
    }
    if (m_core.state.instanceAtom.held())
        m_runningCopy.open(
            Core::kInstanceName, [this] { return showOnRequest(); },
            [this](const QJsonObject& request, platform::CommandReply* reply) {
                takeCommand(request, reply);
            });

    resize(width(), height() - 22);
    // The design size is the smallest: larger, the views take the room (window_controls.h).
    setMinimumSize(window_controls::kDesignSize);
    m_titleLabel->setText(credits::programTitle() + QStringLiteral("--") + credits::creditsText());

    // The core starts while the window system maps the window: the first paint waits for
    // that anyway, and whatever the start changes in the window is in it.
    show();
    m_core.start();
    // Two copies on one screen (a test LAN, a remote desktop) are told apart by the computer
    // each runs on.
    const QString title = credits::programTitle() + QStringLiteral(" — ") + m_core.state.hostName;
    setWindowTitle(title);
    m_tray->setTitle(title);
    m_progressBar->setMaximum(m_core.state.scanLimit);
    if (!m_core.messengerAvailable()) {
        m_messengerButton->setEnabled(false);
        // A greyed button says why, and how to get it back.
        const QString why = QStringLiteral("找不到smbclient程序，不能使用信使服务发送。"
                                           "请先安装smbclient（sudo apt install smbclient），"
                                           "然后重新启动本程序。");
        m_messengerButton->setToolTip(why);
        watchForHint(m_messengerButton, why);
    }
    return true;
}

bool MainWindow::showOnRequest()
{
    // The user asked for the window by starting the program again: it stays in view.
    m_windowRequested = true;
    stopWatchingForFirstTouch();
    showMainWindow();
    // The request came from outside the program; Qt's own is stamped with the time of the
    // last event the program saw, which a window manager may take as too old to obey.
    if (QWindow* native = windowHandle())
        platform::activateAtServerTime(*native);
    return m_tray->showsIcon();
}

void MainWindow::exitWithConfirmation()
{
    const auto answer = dialogs::showMessageBox(
        this, {QStringLiteral("确认退出"),
               QStringLiteral("您确定要退出吗？ 如果退出，你将不能收到别人发送给您的信息！"),
               QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No});
    if (answer == QMessageBox::Yes)
        exitWithoutConfirmation();
}

void MainWindow::exitWithoutConfirmation()
{
    // Nothing runs on underneath: a refresh or a send in progress ends with the core, and
    // the core's lock with it.
    QCoreApplication::exit(0);
}
