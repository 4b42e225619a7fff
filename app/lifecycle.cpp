// The window's part of the program's start and end; the core does the rest.
#include "app/dialogs.h"
#include "app/main_window.h"
#include "history/credits.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

bool MainWindow::runStartupSequence()
{
    if (!m_core.takeInstanceGuard()) {
        dialogs::showMessageBox(
            nullptr, {credits::programTitle(), QStringLiteral("程序已在运行，请双击任务栏小图标。"),
                      QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok});
        return false;
    }

    resize(width(), height() - 22);
    m_titleLabel->setText(credits::programTitle() + QStringLiteral("--") + credits::creditsText());
    setWindowTitle(credits::programTitle());

    // The core starts while the window system maps the window: the first paint waits for
    // that anyway, and whatever the start changes in the window is in it.
    show();
    m_core.start();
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
