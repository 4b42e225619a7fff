#include "support/window_support.h"

#include "app/history_view.h"
#include "app/main_window.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

namespace testing {

namespace {

template <typename Control> Control* find(MainWindow& window, const char* formName)
{
    auto* control = window.findChild<Control*>(QString::fromUtf8(formName));
    if (!control)
        qFatal("the main window has no control %s", formName);
    return control;
}

} // namespace

Controls::Controls(MainWindow& window)
    : titleLabel(find<QLabel>(window, "标签标题栏")),
      minimizeButton(find<QPushButton>(window, "按钮最小化")),
      refreshButton(find<QPushButton>(window, "按钮刷新计算机列表")),
      cancelRefreshButton(find<QPushButton>(window, "按钮取消刷新")),
      targetBox(find<QLineEdit>(window, "编辑框目标计算机")),
      aboutLink(find<QLabel>(window, "标签关于")),
      exitButton(find<QPushButton>(window, "按钮退出")),
      computerList(find<QListWidget>(window, "计算机列表框")),
      historyView(find<HistoryView>(window, "编辑框信息历史")),
      inputBox(find<QPlainTextEdit>(window, "编辑框发送信息")),
      signatureBox(find<QLineEdit>(window, "编辑框签名")),
      clearButton(find<QPushButton>(window, "按钮清空历史信息")),
      saveButton(find<QPushButton>(window, "按钮保存信息历史")),
      sendButton(find<QPushButton>(window, "按钮发送信息")),
      broadcastButton(find<QPushButton>(window, "按钮广播信息")),
      messengerButton(find<QPushButton>(window, "按钮信使发送")),
      statusLine(find<QLabel>(window, "标签状态条")),
      progressBar(find<QProgressBar>(window, "进度条")), trayMenu(find<QMenu>(window, "托盘菜单"))
{
}

QSystemTrayIcon* trayIcon(MainWindow& window)
{
    return window.findChild<QSystemTrayIcon*>();
}

void startWindow(MainWindow& window)
{
    QVERIFY(window.runStartupSequence());
}

void startActiveWindow(MainWindow& window)
{
    startWindow(window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QString historyAddedByClick(MainWindow& window, QAbstractButton* button)
{
    const Controls ui(window);
    const auto click = [button] { QTest::mouseClick(button, Qt::LeftButton); };
    if (button->isEnabled() &&
        (button == ui.sendButton || button == ui.broadcastButton || button == ui.messengerButton))
        return historyAddedBySend(window.core(), click);
    return historyAddedBy(window.core().history, click);
}

} // namespace testing
