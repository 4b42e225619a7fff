#include "app/tray.h"

#include "app/main_window.h"
#include "app/program_icon.h"
#include "history/credits.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QTimer>

namespace {

// How often to look whether a tray came or went: a tray host started after the
// program must still get the icon, and one that quits must not take the window with it.
constexpr int kTrayLookIntervalMs = 1000;

bool withinDoubleClick(const QElapsedTimer& sinceClick)
{
    return sinceClick.isValid() && sinceClick.elapsed() < QApplication::doubleClickInterval();
}

} // namespace

Tray::Tray(MainWindow& window, QMenu& menu)
    : QObject(&window), m_window(window), m_menu(menu),
      m_icon(new QSystemTrayIcon(programIcon(), this))
{
    m_icon->setToolTip(credits::programTitle());
    connect(m_icon, &QSystemTrayIcon::activated, this, &Tray::onTrayIconEvent);
    followTrayAvailability();
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_icon->show();
    else
        watchForFirstTouch();
}

bool Tray::showsIcon() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::showMessage(const QString& title, const QString& text)
{
    if (showsIcon())
        m_icon->showMessage(title, text, programIcon());
}

void Tray::toggleMainWindow()
{
    if (m_window.core().state.windowHidden)
        m_window.showMainWindow();
    else
        m_window.hideMainWindow();
}

void Tray::onTrayIconEvent(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        m_reportsDoubleClicks = true;
        // Its first click may already have toggled, before the tray was known to report
        // double-clicks.
        if (!withinDoubleClick(m_sinceClickToggled))
            toggleMainWindow();
        m_sinceClickToggled.invalidate();
        break;
    case QSystemTrayIcon::Trigger:
        // Where clicks are all a tray reports, a click toggles; the second click of a
        // double-click must not toggle back.
        if (m_reportsDoubleClicks)
            break;
        if (withinDoubleClick(m_sinceClickToggled)) {
            m_sinceClickToggled.invalidate();
            break;
        }
        toggleMainWindow();
        m_sinceClickToggled.start();
        break;
    case QSystemTrayIcon::Context:
        m_menu.popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void Tray::followTrayAvailability()
{
    auto* look = new QTimer(this);
    look->setInterval(kTrayLookIntervalMs);
    connect(look, &QTimer::timeout, this,
            [this, hadTray = QSystemTrayIcon::isSystemTrayAvailable()]() mutable {
                const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
                if (hasTray == hadTray)
                    return;
                hadTray = hasTray;
                if (hasTray) {
                    // At log-on the panel often starts after the program: its tray takes
                    // the window as the first activation would have, unless the user
                    // already uses the window where it is or has start-up errors to read.
                    if (windowAsStarted() && !m_window.core().startedWithErrors())
                        m_window.hideMainWindow();
                    stopWatchingForFirstTouch();
                    m_icon->hide();
                    m_icon->show();
                } else if (m_window.isHidden()) {
                    m_window.showMinimized();
                }
            });
    look->start();
}

void Tray::watchForFirstTouch()
{
    m_untouched = true;
    m_startPosition = m_window.pos();
    QApplication::instance()->installEventFilter(this);
    // A message that brought the window up is not the user's doing, but sending the window
    // away would hide it before it is read.
    connect(&m_window.core(), &Core::messageArrived, this, &Tray::stopWatchingForFirstTouch);
}

void Tray::stopWatchingForFirstTouch()
{
    m_untouched = false;
    QApplication::instance()->removeEventFilter(this);
}

bool Tray::windowAsStarted() const
{
    // A move or minimize through the window manager reaches the program without any key
    // or click of its own.
    return m_untouched && m_window.isVisible() && !m_window.isMinimized() &&
           m_window.pos() == m_startPosition;
}

bool Tray::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::Wheel:
    case QEvent::WindowStateChange:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->window() == &m_window)
            stopWatchingForFirstTouch();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MainWindow::hideMainWindow()
{
    // Minimizing first, right before the window is withdrawn, would only race the
    // window manager, which may then keep the window iconic when it is shown again.
    if (m_tray && m_tray->showsIcon())
        hide();
    else
        showMinimized();
    m_core.state.windowHidden = true;
}

void MainWindow::showMainWindow()
{
    restoreAndRaise();
    m_core.state.windowHidden = false;
}

void MainWindow::onFirstActivation()
{
    m_tray = new Tray(*this, *m_trayMenu);
    // Without a tray the window stays in view, and with start-up errors, which the user must
    // read (a hidden window's history is never seen); the scan runs all the same.
    if (m_tray->showsIcon() && !m_core.startedWithErrors())
        hideMainWindow();
    m_core.refreshComputerList();
}
