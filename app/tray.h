#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSystemTrayIcon>

class QMenu;
class QWidget;

// The program's icon in the notification area, its clicks and its menu (托盘菜单). It asks
// for what the user chose and leaves the window to decide; it also says when a tray comes
// or goes, since a tray host often starts after the program or quits before it.
class Tray : public QObject
{
    Q_OBJECT

  public:
    // The menu belongs to `window`, the icon waits for install().
    explicit Tray(QWidget& window);

    // Shows the icon where a tray runs; the icon follows trays that come later.
    void install();
    // Whether a tray shows the icon now.
    bool showsIcon() const;
    // A balloon from the icon, where a tray shows it.
    void showMessage(const QString& title, const QString& text);
    // The tooltip's first line (the program's title until set).
    void setTitle(const QString& title);
    // Marks the icon with the number of messages the user has not yet seen, and names it
    // in the tooltip; 0 gives the plain icon back.
    void showUnread(int count);
    // Says in the tooltip that an error line waits to be read in the window.
    void showErrorUnread(bool unread);

  signals:
    // A click or double-click on the icon, as the tray reports them.
    void toggleRequested();
    void showRequested();
    void aboutRequested();
    void quitRequested();
    // A tray took the icon after the start, or the tray showing it went away.
    void trayAppeared();
    void trayLost();

  private:
    void showUnreadOnIcon();
    void onTrayIconEvent(QSystemTrayIcon::ActivationReason reason);
    void followTrayAvailability();

    QMenu* m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    bool m_installed = false;
    int m_unread = 0;
    bool m_errorUnread = false;
    QString m_title;
    // Trays report a left click as Trigger; some also report double-clicks, others never do.
    bool m_reportsDoubleClicks = false;
    // Valid while a click's toggle may be the start of a double-click.
    QElapsedTimer m_sinceClickToggled;
};
