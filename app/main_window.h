#pragma once

#include "app/window_controls.h"
#include "core/core.h"
#include "session/desktop_notifications.h"
#include "session/running_copy.h"
#include "session/screen_reader.h"

#include "cli/request.h"

#include <QHash>
#include <QJsonObject>
#include <QPoint>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <deque>

class Announcer;
class ClickableLabel;
class HistoryView;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class Tray;
namespace cli {
class CommandRun;
}

// The main window: a view of the core. Its controls are built from one table
// (window_controls.h) and carry the form names as object names; the event table
// (event_table.cpp) routes each control event to a handler of the core or of the window,
// and the window follows what the core reports. It owns its visibility (visibility.cpp):
// the tray only asks.
class MainWindow : public QWidget
{
    Q_OBJECT

  public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Core& core() { return m_core; }

    // Runs once the window exists: shows it and starts the core. Gives false, with nothing
    // shown, when another copy is already running: that copy is asked to show its window,
    // the user is told, and the event loop ends once the box is dismissed (the window may
    // go before: the exchange belongs to the application).
    bool runStartupSequence();
    // The exit button (and a close request from the window manager).
    void exitWithConfirmation();
    // The tray menu's exit.
    void exitWithoutConfirmation();

    // The window's first activation: the tray icon, the window to the tray, the first refresh.
    void onFirstActivation();
    // Runs the first activation once the window has been painted: a first scan that
    // started earlier could keep a window up unpainted while name lookups wait.
    void activateOncePainted();
    // Sends the window to the tray. Where no tray shows the icon it only minimizes the
    // window, which then stays reachable from the task bar.
    void hideMainWindow();
    // Restores the window, raises and activates it.
    void showMainWindow();
    // The main window was last sent to the tray by hideMainWindow (an arrival that brings
    // it up leaves this as it is, so the next click on the icon shows it again).
    bool windowHidden() const { return m_windowHidden; }

    void showStatusHint(const QString& text);

    // Restores the window (from minimized or hidden), raises and activates it; where the
    // desktop refuses to raise windows the user is alerted instead.
    void restoreAndRaise();

    // The input box text with CR LF line breaks, the line ends the history and the wire carry.
    QString inputText() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Lays the controls out for the window's size, by the table.
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // For an arrival while another program has the keyboard: shows the window where it was
    // hidden and raises it, leaving the focus where it is, and alerts the user.
    void raiseWithoutFocus();
    template <typename Widget> Widget* place(Widget* widget, window_controls::Id id);
    void createControls();
    void setKeyboardOrder();
    void connectEventTable();
    void connectTray();
    void toggleMainWindow();
    // An error line while the program starts: the window the start sent to the tray
    // comes back.
    void showStartupError();
    // A second start asked for the window; whether a tray shows the icon.
    bool showOnRequest();
    // Until a tray shows the icon: a tray that comes later takes the window only while the
    // user has not touched it since the start (and no message brought it up).
    void watchForFirstTouch();
    void stopWatchingForFirstTouch();
    bool windowAsStarted() const;
    void onTrayAppeared();
    void onTrayLost();
    void followCore();
    void watchForHint(QWidget* control, const QString& hint);
    void selectWholeSignature();
    // The window came into view (shown, or back from minimized): what the user does next is
    // type a message.
    void cameIntoView();
    // The window is in view and active: the tray's unread marks go.
    void markSeen();
    // Whenever the window becomes the active one.
    void giveKeyboardToInput();
    void activateOnce();
    void copySelectionToTarget();
    void sendTypedText();
    void saveHistory();

    void onMessageArrived(const QString& sender, const QString& text);
    void showLatestArrival();
    void showArrivalInTray(const QString& summary, const QString& body);

    // The wait or busy cursor over the whole program while a refresh or a send runs.
    void showBusyCursor(Qt::CursorShape shape);
    void restoreCursor();

    void onRefreshStarted();
    void onRefreshEnded();
    void showScanProgress();
    void addWaitingComputers();
    void insertComputer(const ListedComputer& computer, int row);

    // Commands of the command line through the running copy's door (app/command_door.cpp).
    void takeCommand(const QJsonObject& request, platform::CommandReply* reply);
    void runNextCommand();

    // Files IP Messenger users offer (app/file_receiving.cpp): the receive button while one
    // waits, the save dialog, the progress bar while one comes.
    void followFileOffers();
    void showWaitingOffers();
    void showComingOffers();
    void receiveOfferedFile(int offer);
    void cancelComingFile(int offer);

    // Files and folders attached to the next message (app/attachments.cpp).
    void followAttachments();
    void chooseAttachments(bool folder);
    void attach(const QStringList& paths);
    void removeAttachment(const QString& path);
    void showAttachments();
    // The input box gives the attachment list its bottom while the list shows.
    void fitInputToAttachments();
    // A drop onto the input box, a key in the list; whether it was taken.
    bool takeAttachmentEvent(QObject* watched, QEvent* event);
    // `act` on the one of `offers` there is, or on the one the user picks in a menu under
    // `button` (newest first).
    void chooseOffer(QPushButton* button, const QList<int>& offers, void (MainWindow::*act)(int));

    // Before the controls: they show its state from the start.
    Core m_core;

    QLabel* m_titleLabel;
    QPushButton* m_minimizeButton;
    QPushButton* m_refreshButton;
    QPushButton* m_cancelRefreshButton;
    QLabel* m_targetCaption;
    QLineEdit* m_targetBox;
    ClickableLabel* m_aboutLink;
    QPushButton* m_exitButton;
    QListWidget* m_computerList;
    HistoryView* m_historyView;
    QPlainTextEdit* m_inputBox;
    QLabel* m_noticeLabel;
    QLineEdit* m_signatureBox;
    QPushButton* m_clearButton;
    QPushButton* m_saveButton;
    QPushButton* m_sendButton;
    QPushButton* m_broadcastButton;
    QPushButton* m_messengerButton;
    QLabel* m_statusLine;
    QString m_lookupWaitText; // in the status line while a slow lookup lasts
    QProgressBar* m_progressBar;
    QPushButton* m_receiveFileButton;
    QProgressBar* m_fileProgressBar;
    QPushButton* m_cancelReceiveButton;
    QPushButton* m_attachButton;
    QListWidget* m_attachmentList;
    // What goes with the next message, by absolute path; what went with the send that
    // runs; the folder the dialog showed last in this session.
    QStringList m_attachments;
    QStringList m_sendingAttachments;
    QString m_lastAttachFolder;
    // The offers not yet taken, and those coming, oldest first; the folder last saved to
    // in this session.
    QList<int> m_waitingOffers;
    QList<int> m_comingOffers;
    QString m_lastFileFolder;
    Announcer* m_announcer;
    // Each control by its place in the table, to lay them out at every size.
    std::array<QWidget*, window_controls::kControls.size()> m_controls{};
    Tray* m_tray;
    bool m_firstActivationDone = false;
    bool m_windowHidden = false;
    // Set while the window is as the program started it, with no tray yet.
    QObject* m_firstTouchWatch = nullptr;
    QPoint m_startPosition;
    platform::DesktopNotifications m_notifications;
    platform::ScreenReader m_screenReader;
    platform::RunningCopy m_runningCopy;
    // A second start asked for the window: the first activation leaves it in view.
    bool m_windowRequested = false;
    // The first activation sent the window to the tray, and the user has not toggled it since.
    bool m_hiddenByStart = false;
    // The window comes up and notifies, for the latest message, each time the history view
    // has shown what came (HistoryView::shown): once a turn of the event loop at most while
    // messages keep coming, once a second for a flooding sender's.
    QString m_latestSender;
    QString m_latestText;
    int m_arrivalsNotShown = 0;
    // Messages that came while the user was elsewhere, until the window is activated.
    int m_unread = 0;
    bool m_activateOnPaint = false;
    bool m_alertWhenDeactivated = false;
    // Where the user put the keyboard in this window (a click, Tab, a shortcut) since it
    // last came into view; null while that is the input box.
    QPointer<QWidget> m_userFocus;
    int m_busyCursors = 0;

    QHash<QObject*, QString> m_hints;

    struct WaitingCommand
    {
        cli::Request request;
        platform::CommandReply* reply;
    };
    std::deque<WaitingCommand> m_waitingCommands;
    cli::CommandRun* m_command = nullptr;

    // Painting the list and the progress bar for every host would cost more than the
    // probes themselves: the rows the scan adds at the end of the core's list are shown at
    // most once a frame; until then they wait here.
    QList<ListedComputer> m_foundWaiting;
    int m_hostsProbed = 0;
    QTimer m_scanFrame;
};
