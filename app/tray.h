#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>

class MainWindow;
class QMenu;

// The program's icon in the notification area, with its clicks and menu. Where no tray
// runs it waits for one; a tray that goes away gives the hidden window back.
class Tray : public QObject
{
    Q_OBJECT

  public:
    Tray(MainWindow& window, QMenu& menu);

    // Whether a tray shows the icon now.
    bool showsIcon() const;
    // A balloon from the icon, where a tray shows it.
    void showMessage(const QString& title, const QString& text);

  private:
    void onTrayIconEvent(QSystemTrayIcon::ActivationReason reason);
    void toggleMainWindow();
    void followTrayAvailability();

    MainWindow& m_window;
    QMenu& m_menu;
    QSystemTrayIcon* m_icon;
    // Trays report a left click as Trigger; some also report double-clicks, others never do.
    bool m_reportsDoubleClicks = false;
    // Valid while a click's toggle may be the start of a double-click.
    QElapsedTimer m_sinceClickToggled;
};
