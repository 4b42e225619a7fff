// The window's visibility: sent to the tray and back, brought up by arrivals, its first
// activation, and the trays that come and go. The tray only asks.
#include "app/about_window.h"
#include "app/main_window.h"
#include "app/program_icon.h"
#include "app/tray.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QWindow>

#include <functional>
#include <utility>

namespace {

// Tells at the user's first key, click, wheel turn or window-state change in `window`.
class FirstTouchWatch : public QObject
{
  public:
    FirstTouchWatch(QWidget& window, std::function<void()> touched)
        : QObject(&window), m_window(window), m_touched(std::move(touched))
    {
        QApplication::instance()->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::Wheel:
        case QEvent::WindowStateChange:
            if (auto* widget = qobject_cast<QWidget*>(watched);
                widget && widget->window() == &m_window)
                m_touched();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    QWidget& m_window;
    std::function<void()> m_touched;
};

} // namespace

void MainWindow::hideMainWindow()
{
    // Minimizing first, right before the window is withdrawn, would only race the
    // window manager, which may then keep the window iconic when it is shown again.
    if (m_tray->showsIcon())
        hide();
    else
        showMinimized();
    m_windowHidden = true;
}

void MainWindow::showMainWindow()
{
    restoreAndRaise();
    m_windowHidden = false;
}

void MainWindow::showStartupError()
{
    // The first refresh's error (no ping) comes after the window went to the tray.
    if (std::exchange(m_hiddenByStart, false) && m_windowHidden)
        showMainWindow();
}

void MainWindow::toggleMainWindow()
{
    m_hiddenByStart = false;
    if (m_windowHidden)
        showMainWindow();
    else
        hideMainWindow();
}

void MainWindow::connectTray()
{
    connect(m_tray, &Tray::toggleRequested, this, &MainWindow::toggleMainWindow);
    connect(m_tray, &Tray::showRequested, this, &MainWindow::showMainWindow);
    connect(m_tray, &Tray::aboutRequested, this, [this] { openAboutWindow(*this); });
    connect(m_tray, &Tray::quitRequested, this, &MainWindow::exitWithoutConfirmation);
    connect(m_tray, &Tray::trayAppeared, this, &MainWindow::onTrayAppeared);
    connect(m_tray, &Tray::trayLost, this, &MainWindow::onTrayLost);
    connect(&m_core, &Core::startupErrorReported, this, &MainWindow::showStartupError);
    connect(&m_core.history, &History::errorAppended, this, [this] {
        if (!isActiveWindow() || !isVisible() || isMinimized())
            m_tray->showErrorUnread(true);
    });
}

void MainWindow::onFirstActivation()
{
    m_firstActivationDone = true;
    // Decoding the icon's images waits until the window is on the screen.
    setWindowIcon(programIcon());
    m_tray->install();
    // Without a tray the window stays in view, and with start-up errors, which the user must
    // read (a hidden window's history is never seen); the scan runs all the same.
    if (m_tray->showsIcon() && !m_core.startedWithErrors() && !m_windowRequested) {
        hideMainWindow();
        m_hiddenByStart = true;
    } else if (!m_tray->showsIcon())
        watchForFirstTouch();
    m_core.refreshComputerList();
}

void MainWindow::onTrayAppeared()
{
    // At log-on the panel often starts after the program: its tray takes the window as the
    // first activation would have, unless the user already uses the window where it is or
    // has start-up errors to read.
    if (windowAsStarted() && !m_core.startedWithErrors())
        hideMainWindow();
    stopWatchingForFirstTouch();
}

void MainWindow::onTrayLost()
{
    // The window would be out of reach in a tray nobody shows.
    if (isHidden())
        showMinimized();
}

void MainWindow::watchForFirstTouch()
{
    m_startPosition = pos();
    m_firstTouchWatch = new FirstTouchWatch(*this, [this] { stopWatchingForFirstTouch(); });
    // A message that brought the window up is not the user's doing, but sending the window
    // away would hide it before it is read.
    connect(&m_core, &Core::messageArrived, m_firstTouchWatch,
            [this] { stopWatchingForFirstTouch(); });
}

void MainWindow::stopWatchingForFirstTouch()
{
    // Deleted later: this may run inside the watch's own event filter.
    if (m_firstTouchWatch)
        std::exchange(m_firstTouchWatch, nullptr)->deleteLater();
}

bool MainWindow::windowAsStarted() const
{
    // A move or minimize through the window manager reaches the program without any key
    // or click of its own.
    return m_firstTouchWatch && isVisible() && !isMinimized() && pos() == m_startPosition;
}

void MainWindow::restoreAndRaise()
{
    // A hidden window is marked minimized first so that clearing the mark reaches the
    // window system: after a minimize the window manager undid, Qt already believes the
    // window normal while the X11 hints still say iconic, and it would come back minimized.
    if (isHidden())
        setWindowState(windowState() | Qt::WindowMinimized);
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
    QApplication::alert(this);
}

void MainWindow::raiseWithoutFocus()
{
    if (isHidden()) {
        // Mapped with a user time of 0, a new window is one the window manager must not focus.
        // Qt reads this property of the native window at every show (the widget attribute
        // only when it makes the native window).
        create();
        QWindow* native = windowHandle();
        native->setProperty("_q_showWithoutActivating", true);
        show();
        native->setProperty("_q_showWithoutActivating", QVariant());
    }
    // Un-minimizing maps the window again, which window managers (openbox) take as the user
    // asking for it, focus included: a minimized window stays in the task bar, whose entry the
    // alert flashes.
    if (!isMinimized())
        raise();
    // Qt hears that another program took the focus only a moment later, and until then it
    // will not alert a window it believes active: the alert waits for the news.
    m_alertWhenDeactivated = isActiveWindow();
    QApplication::alert(this);
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (isActiveWindow()) {
            giveKeyboardToInput();
            markSeen();
        } else if (std::exchange(m_alertWhenDeactivated, false))
            QApplication::alert(this);
    } else if (event->type() == QEvent::WindowStateChange &&
               (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMinimized) &&
               !isMinimized()) {
        cameIntoView();
    }
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    cameIntoView();
}

void MainWindow::markSeen()
{
    // The user is here: what came meanwhile is in view.
    m_unread = 0;
    m_tray->showUnread(0);
    m_tray->showErrorUnread(false);
}

void MainWindow::cameIntoView()
{
    // Back from minimized while the window manager kept it the active window.
    if (isActiveWindow())
        markSeen();
    m_userFocus = nullptr;
    // In a window not yet active this only says where the keyboard goes when it is.
    m_inputBox->setFocus(Qt::OtherFocusReason);
}

void MainWindow::giveKeyboardToInput()
{
    // Runs before Qt gives the activated window's focus widget the keyboard. That widget
    // is not always the one the user left: withdrawing the window clears it, and Qt then
    // takes the next one in the Tab chain.
    QWidget* chosen = m_userFocus;
    if (!chosen || !chosen->isVisible() || !chosen->isEnabled())
        chosen = m_inputBox;
    chosen->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::activateOncePainted()
{
    m_activateOnPaint = true;
    // A window the desktop never paints (kept unmapped) is activated all the same.
    constexpr int kLongestPaintWaitMs = 2000;
    QTimer::singleShot(kLongestPaintWaitMs, this, &MainWindow::activateOnce);
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    // A window manager that frames the window maps the frame after this first paint; what
    // then puts the window on the screen (the expose, the focus the manager gives it) comes
    // a few frames later. The activation's work (icon, tray, first scan: some 16 ms of this
    // thread, and the scan's threads) would hold that up, so it waits that long.
    constexpr int kFramedWindowShownMs = 50;
    if (std::exchange(m_activateOnPaint, false))
        QTimer::singleShot(kFramedWindowShownMs, this, &MainWindow::activateOnce);
}

void MainWindow::activateOnce()
{
    m_activateOnPaint = false;
    if (!m_firstActivationDone)
        onFirstActivation();
}
