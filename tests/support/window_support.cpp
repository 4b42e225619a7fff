/*
 * Finds the controls of a main window for the tests, runs its startup, and clicks its buttons
 * while recording what the history gains. Controls are looked up by type and form name, mostly
 * through the window_controls table. A click on a sending button is followed until the send has
 * ended; other clicks are measured as soon as they return.
 */
#include "support/window_support.h"

#include "app/history_view.h"
#include "app/main_window.h"
#include "app/window_controls.h"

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

using window_controls::Id;

template <typename Control> Control* find(QWidget& window, const char* formName)
{
    // Searches all descendants. A control with the right name but another type is not found
    // either.
    auto* control = window.findChild<Control*>(QString::fromUtf8(formName));
    // qFatal ends the program, so a pointer returned from here is never null.
    if (!control)
        qFatal("the main window has no control %s", formName);
    return control;
}

template <typename Control> Control* find(QWidget& window, Id id)
{
    return find<Control>(window, window_controls::control(id).formName);
}

} // namespace

// The pointers are borrowed: the window keeps its controls, and a Controls object is of use only
// while the window lives. The tray menu is looked up by its form name directly.
Controls::Controls(MainWindow& window)
    : titleLabel(find<QLabel>(window, Id::TitleLabel)),
      minimizeButton(find<QPushButton>(window, Id::MinimizeButton)),
      refreshButton(find<QPushButton>(window, Id::RefreshButton)),
      cancelRefreshButton(find<QPushButton>(window, Id::CancelRefreshButton)),
      targetBox(find<QLineEdit>(window, Id::TargetBox)),
      aboutLink(find<QLabel>(window, Id::AboutLink)),
      exitButton(find<QPushButton>(window, Id::ExitButton)),
      computerList(find<QListWidget>(window, Id::ComputerList)),
      historyView(find<HistoryView>(window, Id::HistoryView)),
      inputBox(find<QPlainTextEdit>(window, Id::InputBox)),
      signatureBox(find<QLineEdit>(window, Id::SignatureBox)),
      clearButton(find<QPushButton>(window, Id::ClearButton)),
      saveButton(find<QPushButton>(window, Id::SaveButton)),
      sendButton(find<QPushButton>(window, Id::SendButton)),
      broadcastButton(find<QPushButton>(window, Id::BroadcastButton)),
      messengerButton(find<QPushButton>(window, Id::MessengerButton)),
      statusLine(find<QLabel>(window, Id::StatusLine)),
      progressBar(find<QProgressBar>(window, Id::ProgressBar)),
      trayMenu(find<QMenu>(window, "托盘菜单"))
{
}

QSystemTrayIcon* trayIcon(MainWindow& window)
{
    // Unlike the controls above, a missing icon gives null, so a test can check for its absence.
    return window.findChild<QSystemTrayIcon*>();
}

void startWindow(MainWindow& window)
{
    // A failure is recorded and returns only from here; callers such as startActiveWindow still
    // carry on.
    QVERIFY(window.runStartupSequence());
}

void startActiveWindow(MainWindow& window)
{
    startWindow(window);
    window.activateWindow();
    // Activation is up to the window system and comes later, so the event loop has to run until it
    // has happened.
    QVERIFY(QTest::qWaitForWindowActive(&window));
}

QString historyAddedByClick(MainWindow& window, QAbstractButton* button)
{
    const Controls ui(window);
    const auto click = [button] { QTest::mouseClick(button, Qt::LeftButton); };
    // Only an enabled sending button leads to sendEnded. A disabled one ignores the click, and
    // waiting for its send would last the full kLongestSendMs of 30 seconds. It therefore takes
    // the direct path below, where an ignored click gives an empty string.
    if (button->isEnabled() &&
        (button == ui.sendButton || button == ui.broadcastButton || button == ui.messengerButton))
        return historyAddedBySend(window.core(), click);
    return historyAddedBy(window.core().history, click);
}

} // namespace testing
