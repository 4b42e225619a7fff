#include "app/tray.h"

#include "app/program_icon.h"
#include "history/credits.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPainter>
#include <QTimer>

#include <utility>

namespace {

// How often to look whether a tray came or went: a tray host started after the
// program must still get the icon, and one that quits must not take the window with it.
constexpr int kTrayLookIntervalMs = 1000;

// The program's icon with a red badge at its top right holding `count`.
QIcon unreadIcon(int count)
{
    const QIcon plain = programIcon();
    const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
    QIcon marked;
    for (const QSize& size : plain.availableSizes()) {
        QPixmap pixmap = plain.pixmap(size);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const int side = size.width() * 5 / 8;
        const QRect badge(size.width() - side, 0, side, side);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(220, 0, 0));
        painter.drawEllipse(badge);
        QFont font = painter.font();
        font.setBold(true);
        font.setPixelSize(side * (text.size() > 1 ? 5 : 7) / 10);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, text);
        painter.end();
        marked.addPixmap(pixmap);
    }
    return marked;
}

bool withinDoubleClick(const QElapsedTimer& sinceClick)
{
    return sinceClick.isValid() && sinceClick.elapsed() < QApplication::doubleClickInterval();
}

} // namespace

Tray::Tray(QWidget& window) : QObject(&window), m_menu(new QMenu(&window))
{
    m_menu->setObjectName(QStringLiteral("托盘菜单"));
    m_menu->addAction(QStringLiteral("&X.显示主窗口"), this, &Tray::showRequested);
    // Nothing to configure: the item is there as users know the menu.
    m_menu->addAction(QStringLiteral("&C.程序配置..."));
    m_menu->addAction(QStringLiteral("&G.关于OMBREL..."), this, &Tray::aboutRequested);
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("&T.退出"), this, &Tray::quitRequested);
}

void Tray::install()
{
    if (std::exchange(m_installed, true))
        return;
    // Made here, not with the window: decoding the icon's images would hold up its first paint.
    m_icon = new QSystemTrayIcon(this);
    showUnreadOnIcon();
    connect(m_icon, &QSystemTrayIcon::activated, this, &Tray::onTrayIconEvent);
    followTrayAvailability();
    if (showsIcon())
        m_icon->show();
}

bool Tray::showsIcon() const
{
    return m_installed && QSystemTrayIcon::isSystemTrayAvailable();
}

void Tray::showMessage(const QString& title, const QString& text)
{
    if (showsIcon())
        m_icon->showMessage(title, text, programIcon());
}

void Tray::showUnread(int count)
{
    if (std::exchange(m_unread, count) != count && m_icon)
        showUnreadOnIcon();
}

void Tray::setTitle(const QString& title)
{
    m_title = title;
    if (m_icon)
        showUnreadOnIcon();
}

void Tray::showErrorUnread(bool unread)
{
    if (std::exchange(m_errorUnread, unread) != unread && m_icon)
        showUnreadOnIcon();
}

void Tray::showUnreadOnIcon()
{
    QString toolTip = m_title.isEmpty() ? credits::programTitle() : m_title;
    if (m_errorUnread)
        toolTip += u'\n' + QStringLiteral("有错误信息需要您查看，请打开窗口。");
    if (m_unread == 0) {
        m_icon->setIcon(programIcon());
    } else {
        m_icon->setIcon(unreadIcon(m_unread));
        toolTip += u'\n' + QStringLiteral("%1条未读信息").arg(m_unread);
    }
    m_icon->setToolTip(toolTip);
}

void Tray::onTrayIconEvent(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        m_reportsDoubleClicks = true;
        // Its first click may already have toggled, before the tray was known to report
        // double-clicks.
        if (!withinDoubleClick(m_sinceClickToggled))
            emit toggleRequested();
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
        emit toggleRequested();
        m_sinceClickToggled.start();
        break;
    case QSystemTrayIcon::Context:
        m_menu->popup(QCursor::pos());
        break;
    default:
        break;
    }
}

void Tray::followTrayAvailability()
{
    auto* look = new QTimer(this);
    look->setInterval(kTrayLookIntervalMs);
    connect(look, &QTimer::timeout, this, [this, hadTray = showsIcon()]() mutable {
        const bool hasTray = showsIcon();
        if (hasTray == hadTray)
            return;
        hadTray = hasTray;
        if (hasTray) {
            emit trayAppeared();
            // Shown again, so the new tray docks it.
            m_icon->hide();
            m_icon->show();
        } else {
            emit trayLost();
        }
    });
    look->start();
}
