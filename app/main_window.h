#pragma once

#include "app/app_state.h"

#include <QIcon>
#include <QWidget>

class HistoryView;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;

namespace platform {
class DatagramEndpoint;
}

// The main window: its controls (object names are the form names, members the
// role names), the event table routing each control event to its handler, and
// the history and status-line operations every feature reports through.
class MainWindow : public QWidget
{
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // History view operations.
    void appendLine(const QString& text);
    void appendNotice(const QString& text);
    void appendError(const QString& text);
    void clearHistory();
    void showStatusHint(const QString& text);

    // Restores the window (from minimized or hidden), raises and activates it; where the
    // desktop refuses to raise windows the user is alerted instead.
    void restoreAndRaise();

    // The input box text with CR LF line breaks, the line ends the history and the wire carry.
    QString inputText() const;

    AppState state;

    QLabel* titleLabel;
    QPushButton* minimizeButton;
    QPushButton* refreshButton;
    QPushButton* cancelRefreshButton;
    QLabel* targetCaption;
    QLineEdit* targetBox;
    QLabel* aboutLink;
    QPushButton* exitButton;
    QListWidget* computerList;
    HistoryView* historyView;
    QPlainTextEdit* inputBox;
    QLabel* noticeLabel;
    QLineEdit* signatureBox;
    QPushButton* clearButton;
    QPushButton* saveButton;
    QPushButton* sendButton;
    QPushButton* broadcastButton;
    QPushButton* messengerButton;
    QLabel* statusLine;
    QProgressBar* progressBar;
    platform::DatagramEndpoint* datagram;
    QMenu* trayMenu;
    // Made at first activation.
    QSystemTrayIcon* trayIcon = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void createControls();
    void connectEventTable();
    void watchForHint(QWidget* control, const QString& hint);
    void selectWholeSignature();

    QHash<QObject*, QString> m_hints;
};

// The text of the separator line put before each message block.
QString separatorLine();
// The program's own icon: the 32 x 32, 16-colour image and a larger rendering of it.
QIcon programIcon();
// The two welcome lines; the startup banner as it stands, the cleared history with CR LF after it.
QString welcomeBanner();
// The refresh suffix that hints and a cleared history carry while a refresh runs.
QString refreshingText();
