#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QSystemTrayIcon>

class MainWindow;
class QMenu;

// The program's icon in the notification area, with its clicks and menu. Where no tray
// runs it waits for one; a tray that comes while the window is still as the program
// started takes it, and a tray that goes away gives the hidden window back.
class Tray : public QObject
{
    Q_OBJECT

  public:
    Tray(MainWindow& window, QMenu& menu);

    // Whether a tray shows the icon now.
    bool showsIcon() const;
    // A balloon from the icon, where a tray shows it.
    void showMessage(const QString& title, const QString& text);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void onTrayIconEvent(QSystemTrayIcon::ActivationReason reason);
    void toggleMainWindow();
    void followTrayAvailability();
    void watchForFirstTouch();
    void stopWatchingForFirstTouch();
    bool windowAsStarted() const;

    MainWindow& m_window;
    QMenu& m_menu;
    QSystemTrayIcon* m_icon;
    // Trays report a left click as Trigger; some also report double-clicks, others never do.
    bool m_reportsDoubleClicks = false;
    // Valid while a click's toggle may be the start of a double-click.
    QElapsedTimer m_sinceClickToggled;
    // While no tray has come yet: the user has not done anything with the window since the
    // start, nor has a message brought it up.
    bool m_untouched = false;
    QPoint m_startPosition;
};
