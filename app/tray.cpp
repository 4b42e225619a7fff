#include "app/tray.h"

#include "app/credits.h"
#include "app/main_window.h"
#include "discovery/computer_list.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// How often to look whether a tray came or went: a tray host started after the
// program must still get the icon, and one that quits must not take the window with it.
constexpr int kTrayLookIntervalMs = 1000;

// Trays report a left click as Trigger; some also report double-clicks, others never do.
struct TrayClicks
{
    bool reportsDoubleClicks = false;
    QElapsedTimer
        sinceClickToggled; // valid while a click's toggle may be the start of a double-click
};

bool trayShowsIcon(const MainWindow& window)
{
    return window.trayIcon && QSystemTrayIcon::isSystemTrayAvailable();
}

void toggleMainWindow(MainWindow& window)
{
    if (window.state.windowHidden)
        showMainWindow(window);
    else
        hideMainWindow(window);
}

bool withinDoubleClick(const QElapsedTimer& sinceClick)
{
    return sinceClick.isValid() && sinceClick.elapsed() < QApplication::doubleClickInterval();
}

void onTrayIconEvent(MainWindow& window, TrayClicks& clicks,
                     QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        clicks.reportsDoubleClicks = true;
        // Its first click may already have toggled, before the tray was known to report
        // double-clicks.
        if (!withinDoubleClick(clicks.sinceClickToggled))
            toggleMainWindow(window);
        clicks.sinceClickToggled.invalidate();
        break;
    case QSystemTrayIcon::Trigger:
        // Where clicks are all a tray reports, a click toggles; the second click of a
        // double-click must not toggle back.
        if (clicks.reportsDoubleClicks)
            break;
        if (withinDoubleClick(clicks.sinceClickToggled)) {
            clicks.sinceClickToggled.invalidate();
            break;
        }
        toggleMainWindow(window);
        clicks.sinceClickToggled.start();
        break;
    case QSystemTrayIcon::Context:
        window.trayMenu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void followTrayAvailability(MainWindow& window)
{
    auto* look = new QTimer(window.trayIcon);
    look->setInterval(kTrayLookIntervalMs);
    QObject::connect(look, &QTimer::timeout, window.trayIcon,
                     [&window, hadTray = QSystemTrayIcon::isSystemTrayAvailable()]() mutable {
                         const bool hasTray = QSystemTrayIcon::isSystemTrayAvailable();
                         if (hasTray == hadTray)
                             return;
                         hadTray = hasTray;
                         if (hasTray) {
                             window.trayIcon->hide();
                             window.trayIcon->show();
                         } else if (window.isHidden()) {
                             window.showMinimized();
                         }
                     });
    look->start();
}

} // namespace

void hideMainWindow(MainWindow& window)
{
    // Minimizing first, right before the window is withdrawn, would only race the
    // window manager, which may then keep the window iconic when it is shown again.
    if (trayShowsIcon(window))
        window.hide();
    else
        window.showMinimized();
    window.state.windowHidden = true;
}

void showMainWindow(MainWindow& window)
{
    window.restoreAndRaise();
    window.state.windowHidden = false;
}

void onFirstActivation(MainWindow& window)
{
    window.trayIcon = new QSystemTrayIcon(programIcon(), &window);
    window.trayIcon->setToolTip(credits::programTitle());
    QObject::connect(
        window.trayIcon, &QSystemTrayIcon::activated, window.trayIcon,
        [&window, clicks = TrayClicks()](QSystemTrayIcon::ActivationReason reason) mutable {
            onTrayIconEvent(window, clicks, reason);
        });
    followTrayAvailability(window);

    // Without a tray the window stays in view; the scan runs all the same.
    if (trayShowsIcon(window)) {
        window.trayIcon->show();
        hideMainWindow(window);
    }
    refreshComputerList(window);
}
