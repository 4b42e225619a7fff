#include "app/lifecycle.h"

#include "app/credits.h"
#include "app/dialogs.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "platform/autostart.h"
#include "platform/datagram_endpoint.h"
#include "platform/network_services.h"
#include "platform/system_facilities.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace {

const QString kInstanceName = QStringLiteral("ombrel.net.zindle");

QString ownAddress()
{
    const QString address = platform::hostToAddress(platform::getHostName());
    // Debian names the host 127.0.1.1 in /etc/hosts; the LAN address is on an interface.
    if (address.isEmpty() || platform::isLoopbackAddress(address))
        return platform::primaryInterfaceAddress();
    return address;
}

void endProcess(MainWindow& window)
{
    // An exit chosen inside a running refresh: its loop stops at the host being probed.
    window.state.cancelRequested = true;
    platform::releaseInstanceLock(window.state.instanceAtom);
    QCoreApplication::exit(0);
}

} // namespace

QString subnetPrefixOf(const QString& address)
{
    const QStringList parts = address.split(u'.');
    if (parts.size() < 3)
        return {};
    return parts.at(0) + u'.' + parts.at(1) + u'.' + parts.at(2) + u'.';
}

bool runStartupSequence(MainWindow& window)
{
    AppState& state = window.state;
    state.instanceAtom = platform::acquireInstanceLock(kInstanceName);
    if (state.instanceAtom.takenByAnotherCopy) {
        dialogs::showMessageBox(
            nullptr, {credits::programTitle(), QStringLiteral("程序已在运行，请双击任务栏小图标。"),
                      QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok});
        return false;
    }

    window.resize(window.width(), window.height() - 22);
    window.titleLabel->setText(credits::programTitle() + QStringLiteral("--") +
                               credits::creditsText());
    window.setWindowTitle(credits::programTitle());

    state.subnetPrefix = subnetPrefixOf(ownAddress());
    state.scanLimit = 255;
    state.listenPort = 760923;
    state.hostName = platform::getHostName();
    window.progressBar->setMaximum(state.scanLimit);
    state.cancelRequested = false;
    state.refreshInProgress = false;
    window.historyView->setText(welcomeBanner());
    if (state.subnetPrefix.isEmpty())
        window.appendError(QStringLiteral("找不到本机的网络地址，无法刷新计算机列表！"));

    if (!window.datagram->setPort(state.listenPort))
        window.appendError(QStringLiteral("无法打开通信端口%1，将收不到别人发送给您的信息！")
                               .arg(platform::udpPortOf(state.listenPort)));

    platform::registerAutostart(platform::executablePath());

    if (!platform::messengerServiceAvailable())
        window.messengerButton->setEnabled(false);
    return true;
}

void exitWithConfirmation(MainWindow& window)
{
    const auto answer = dialogs::showMessageBox(
        &window, {QStringLiteral("确认退出"),
                  QStringLiteral("您确定要退出吗？ 如果退出，你将不能收到别人发送给您的信息！"),
                  QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No});
    if (answer == QMessageBox::Yes)
        endProcess(window);
}

void exitWithoutConfirmation(MainWindow& window)
{
    endProcess(window);
}
