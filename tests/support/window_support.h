#pragma once

#include "support/test_support.h"

class HistoryView;
class MainWindow;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;

namespace testing {

// The main window's controls, found by their form names as the user's tools see them.
struct Controls
{
    explicit Controls(MainWindow& window);

    QLabel* titleLabel;
    QPushButton* minimizeButton;
    QPushButton* refreshButton;
    QPushButton* cancelRefreshButton;
    QLineEdit* targetBox;
    QLabel* aboutLink;
    QPushButton* exitButton;
    QListWidget* computerList;
    HistoryView* historyView;
    QPlainTextEdit* inputBox;
    QLineEdit* signatureBox;
    QPushButton* clearButton;
    QPushButton* saveButton;
    QPushButton* sendButton;
    QPushButton* broadcastButton;
    QPushButton* messengerButton;
    QLabel* statusLine;
    QProgressBar* progressBar;
    QMenu* trayMenu;
};

inline Controls controls(MainWindow& window)
{
    return Controls(window);
}

// The tray icon, once first activation has made it.
QSystemTrayIcon* trayIcon(MainWindow& window);

// A main window that has run its startup sequence, as the program shows it.
// Fails the test when the startup refused to run.
void startWindow(MainWindow& window);
// The same, shown as the active window, where the user types.
void startActiveWindow(MainWindow& window);

// Clicks `button` and gives what it added to the end of the window's history, once the
// send it started (if any) has ended.
QString historyAddedByClick(MainWindow& window, QAbstractButton* button);

} // namespace testing
