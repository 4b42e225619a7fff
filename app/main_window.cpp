#include "app/main_window.h"

#include "app/announcer.h"
#include "app/clickable_label.h"
#include "app/eliding_line_edit.h"
#include "app/history_view.h"
#include "app/tray.h"
#include "app/window_controls.h"
#include "core/message_text.h"
#include "history/credits.h"
#include "session/font_configuration.h"
#include "session/keyboard_focus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

using window_controls::Id;

// About one screen refresh.
constexpr int kFrameMs = 16;

// Rows of a list that take no more width than their list shows; the list's items are laid
// out no narrower than it, and a text wider than that is elided by the view.
class ListWideRows : public QStyledItemDelegate
{
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setWidth(0);
        return size;
    }
};

// For the few controls whose fixed size is too small for the window's text size.
void setTextPixelSize(QWidget* control, int pixels)
{
    QFont font = control->font();
    font.setPixelSize(pixels);
    control->setFont(font);
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      m_notifications(QStringLiteral("ombrel"), QStringLiteral("ombrel"))
{
    setGeometry(50, 50, 639, 480);
    // The controls have fixed pixel sizes, so the text gets a fixed pixel size too
    // (12 px is a 9-point font at 96 dpi) in a face that has the Chinese characters.
    constexpr int kTextPixels = 12;
    const platform::Face face =
        platform::chooseFace({QStringLiteral("WenQuanYi Micro Hei"),
                              QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")},
                             kTextPixels);
    // The one face, not the list: Qt looks up the fallbacks of a list as it loads each font
    // of it, and a single face's only for a character the face lacks.
    QFont windowFont(face.family);
    windowFont.setPixelSize(kTextPixels);
    // Drawn as the rest of the desktop draws this face.
    if (!face.hinted)
        windowFont.setHintingPreference(QFont::PreferNoHinting);
    setFont(windowFont);
    createControls();
    setKeyboardOrder();
    m_tray = new Tray(*this);
    connectEventTable();
    connectTray();
    followCore();
    followFileOffers();
    followAttachments();
}

MainWindow::~MainWindow()
{
    // A refresh or a send still running ends with the window; its cursor goes too.
    while (m_busyCursors > 0)
        restoreCursor();
}

void MainWindow::showBusyCursor(Qt::CursorShape shape)
{
    QApplication::setOverrideCursor(shape);
    ++m_busyCursors;
}

void MainWindow::restoreCursor()
{
    QApplication::restoreOverrideCursor();
    --m_busyCursors;
}

template <typename Widget> Widget* MainWindow::place(Widget* widget, Id id)
{
    const window_controls::Control& row = window_controls::control(id);
    widget->setObjectName(QString::fromUtf8(row.formName));
    m_controls[std::size_t(id)] = widget;
    widget->setGeometry(window_controls::placeIn(row, size()));
    if (*row.caption) {
        if constexpr (requires { widget->setText(QString()); })
            widget->setText(QString::fromUtf8(row.caption));
    }
    // A screen reader would read the mnemonic letter with the caption ("S刷新网上邻居"),
    // and the boxes and lists have no caption of their own.
    if (row.accessibleName)
        widget->setAccessibleName(QString::fromUtf8(row.accessibleName));
    return widget;
}

void MainWindow::createControls()
{
    // In the table's order, which is the order they are stacked in.
    m_titleLabel = place(new TitleLabel(this), Id::TitleLabel);

    m_minimizeButton = place(new QPushButton(this), Id::MinimizeButton);
    setTextPixelSize(m_minimizeButton, 10);
    m_refreshButton = place(new QPushButton(this), Id::RefreshButton);
    m_cancelRefreshButton = place(new QPushButton(this), Id::CancelRefreshButton);
    m_cancelRefreshButton->setEnabled(false);
    m_targetCaption = place(new QLabel(this), Id::TargetCaption);
    setTextPixelSize(m_targetCaption, 11);
    m_targetBox = place(new ElidingLineEdit(this), Id::TargetBox);

    m_aboutLink = place(new ClickableLabel(QString(), this), Id::AboutLink);
    QFont linkFont(QStringLiteral("Arial"));
    linkFont.setBold(true);
    linkFont.setItalic(true);
    linkFont.setUnderline(true);
    m_aboutLink->setFont(linkFont);
    // The theme's link colour, so the link stays readable on a dark window too.
    m_aboutLink->setForegroundRole(QPalette::Link);
    m_aboutLink->setCursor(Qt::PointingHandCursor);

    m_exitButton = place(new QPushButton(this), Id::ExitButton);
    m_computerList = place(new QListWidget(this), Id::ComputerList);
    // One line of text per name: the list need not measure every item again as a scan adds one.
    m_computerList->setUniformItemSizes(true);
    // A name wider than the list shows both its ends, as the target box does: rows are as
    // wide as the list, not as their text.
    m_computerList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_computerList->setTextElideMode(Qt::ElideMiddle);
    m_computerList->setItemDelegate(new ListWideRows(m_computerList));
    m_historyView = place(new HistoryView(this), Id::HistoryView);
    m_inputBox = place(new QPlainTextEdit(this), Id::InputBox);
    m_inputBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control: a tab character has no use in a message.
    m_inputBox->setTabChangesFocus(true);

    m_noticeLabel = place(new QLabel(this), Id::NoticeLabel);
    m_noticeLabel->setWordWrap(true);
    setTextPixelSize(m_noticeLabel, 10);
    m_noticeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_signatureBox = place(new QLineEdit(this), Id::SignatureBox);
    m_clearButton = place(new QPushButton(this), Id::ClearButton);
    m_saveButton = place(new QPushButton(this), Id::SaveButton);
    m_sendButton = place(new QPushButton(this), Id::SendButton);
    m_broadcastButton = place(new QPushButton(this), Id::BroadcastButton);
    m_messengerButton = place(new QPushButton(this), Id::MessengerButton);
    m_statusLine = place(new QLabel(this), Id::StatusLine);
    m_announcer = new Announcer(m_statusLine);
    m_progressBar = place(new QProgressBar(this), Id::ProgressBar);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();
    m_receiveFileButton = place(new QPushButton(this), Id::ReceiveFileButton);
    m_receiveFileButton->hide();
    m_fileProgressBar = place(new QProgressBar(this), Id::FileProgressBar);
    m_fileProgressBar->setTextVisible(false);
    m_fileProgressBar->hide();
    m_cancelReceiveButton = place(new QPushButton(this), Id::CancelReceiveButton);
    m_cancelReceiveButton->hide();
    m_attachButton = place(new QPushButton(this), Id::AttachButton);
    m_attachmentList = place(new QListWidget(this), Id::AttachmentList);
}

void MainWindow::setKeyboardOrder()
{
    QList<const window_controls::Control*> stops;
    for (const window_controls::Control& row : window_controls::kControls)
        if (row.tabStop > 0)
            stops.append(&row);
    std::ranges::sort(stops, {}, &window_controls::Control::tabStop);
    const auto widgetOf = [this](const window_controls::Control* row) {
        return findChild<QWidget*>(QString::fromUtf8(row->formName), Qt::FindDirectChildrenOnly);
    };
    for (qsizetype next = 1; next < stops.size(); ++next)
        setTabOrder(widgetOf(stops[next - 1]), widgetOf(stops[next]));
    // To hear where the user puts the keyboard.
    for (const window_controls::Control* stop : stops)
        widgetOf(stop)->installEventFilter(this);
    // The user comes to type a message.
    m_inputBox->setFocus();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    for (const window_controls::Control& row : window_controls::kControls)
        m_controls[std::size_t(row.id)]->setGeometry(window_controls::placeIn(row, size()));
    fitInputToAttachments();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A close request from the window manager is answered like the exit button.
    event->ignore();
    exitWithConfirmation();
}

void MainWindow::showStatusHint(const QString& text)
{
    m_statusLine->setText(m_core.state.refreshInProgress ? text + refreshingText() : text);
}

QString MainWindow::inputText() const
{
    return withCrLfLineBreaks(m_inputBox->toPlainText());
}

namespace {

constexpr int kAddressRole = Qt::UserRole + 1;

constexpr int kReceiverRole = Qt::UserRole + 2;

// The exact name a row was found under and where; the row shows the name's visible form.
// A row put in by hand, with its text alone, is named by its text and has no address.
ListedComputer listedComputer(const QListWidgetItem& item)
{
    const QVariant name = item.data(Qt::UserRole);
    return {name.isValid() ? name.toString() : item.text(), item.data(kAddressRole).toString(),
            Receiver(item.data(kReceiverRole).toInt())};
}

// A row as the list shows it: the name, and for a computer that runs an IP Messenger-family
// messenger a mark saying so; the screen reader hears for every row what receives messages
// there, the mouse finds it over the marked ones.
void describeRow(QListWidgetItem& item, const ListedComputer& computer)
{
    const QString name = visibleComputerName(computer.name);
    item.setData(Qt::UserRole, computer.name);
    item.setData(kAddressRole, computer.address);
    item.setData(kReceiverRole, int(computer.receiver));
    switch (computer.receiver) {
    case Receiver::ThisProgram:
        item.setText(name);
        item.setToolTip(name);
        item.setData(Qt::AccessibleTextRole, name + QStringLiteral("，运行本程序，可以接收信息"));
        break;
    case Receiver::IpMessenger:
        item.setText(name + QStringLiteral("（IPMsg）"));
        item.setToolTip(name +
                        QStringLiteral("：运行IP Messenger类程序（飞秋、iptux等），可以接收信息"));
        item.setData(Qt::AccessibleTextRole, item.toolTip());
        break;
    case Receiver::Unknown:
        item.setText(name);
        // The list is narrow: the whole name under the mouse.
        item.setToolTip(name);
        item.setData(Qt::AccessibleTextRole,
                     name + QStringLiteral("，只回应了网络探测，没有发现接收信息的程序"));
        break;
    }
}

} // namespace

void MainWindow::copySelectionToTarget()
{
    const QList<QListWidgetItem*> selected = m_computerList->selectedItems();
    if (!selected.isEmpty())
        m_core.pickComputer(listedComputer(*selected.first()));
}

void MainWindow::onMessageArrived(const QString& sender, const QString& text)
{
    // The core kept the target while the user writes (see followCore).
    if (!sender.isEmpty() && !m_inputBox->document()->isEmpty() &&
        visibleName(sender) != m_targetBox->text())
        m_statusLine->setText(
            visibleName(sender) +
            QStringLiteral("发来了信息。输入框中有未发送的文字，目标计算机未改变") +
            (m_targetBox->text().isEmpty()
                 ? QStringLiteral("。")
                 : QStringLiteral("，仍为") + m_targetBox->text() + QStringLiteral("。")));
    m_latestSender = sender;
    m_latestText = text;
    ++m_arrivalsNotShown;
}

void MainWindow::showLatestArrival()
{
    // Keys typed into another program (a password, a Ctrl+Enter) must not land in the input box.
    const bool hadFocus = platform::programHasKeyboardFocus();
    // Some platforms leave a minimized window the active one.
    const bool seen = hadFocus && isActiveWindow() && isVisible() && !isMinimized();
    // Counted before the window comes up: where that makes it the active window, the
    // user sees the message and the count goes at once.
    const int arrivals = std::exchange(m_arrivalsNotShown, 0);
    if (!seen) {
        m_unread += arrivals;
        m_tray->showUnread(m_unread);
    }
    // While the user answers a box (the exit confirmation, the save dialog) the window
    // stays as it is; the history fills in behind.
    if (!QApplication::activeModalWidget()) {
        if (hadFocus)
            restoreAndRaise();
        else
            raiseWithoutFocus();
    }
    // Where the desktop keeps the window from coming up (Wayland, focus stealing
    // prevention) or it is only minimized, hidden or behind, a notification tells the user.
    // The header line says who and when; the notification shows the first lines after it.
    QStringList lines = m_latestText.split(QStringLiteral("\r\n"));
    if (!m_latestSender.isEmpty() && lines.size() > 1)
        lines.removeFirst();
    constexpr int kShownLines = 3;
    const QString summary = m_latestSender.isEmpty() ? credits::programTitle() : m_latestSender;
    const QString body = lines.mid(0, kShownLines).join(u'\n');
    auto post = [this, summary, body] {
        m_notifications.post(summary, body, QStringLiteral("im.received"), QStringLiteral("显示"),
                             QStringLiteral("message-new-instant"));
    };
    // A screen reader does not read text added to the history, which does not have the
    // keyboard: a message to the active window is told to it, and posted as a notification
    // too where one runs (some read notifications, not alerts).
    if (seen) {
        m_announcer->announce(m_latestSender.isEmpty()
                                  ? body
                                  : m_latestSender + QStringLiteral("发来了信息：") + body);
        m_screenReader.whenRunning(std::move(post));
    } else {
        post();
    }
}

void MainWindow::showArrivalInTray(const QString& summary, const QString& body)
{
    m_tray->showMessage(summary, body);
}

void MainWindow::onRefreshStarted()
{
    m_statusLine->setText(QStringLiteral("正在刷新计算机列表，请稍候。"));
    showBusyCursor(Qt::WaitCursor);
    // The network, and with it the range, may have changed since the last refresh.
    m_progressBar->setMaximum(m_core.state.scanLimit);
    m_progressBar->show();
    m_computerList->clear();
    m_foundWaiting.clear();
    m_hostsProbed = 0;
    m_cancelRefreshButton->setEnabled(true);
    m_refreshButton->setEnabled(false);
    m_scanFrame.start();
}

void MainWindow::showScanProgress()
{
    addWaitingComputers();
    m_progressBar->setValue(m_hostsProbed);
}

void MainWindow::addWaitingComputers()
{
    for (const ListedComputer& computer : std::exchange(m_foundWaiting, {}))
        insertComputer(computer, m_computerList->count());
}

void MainWindow::insertComputer(const ListedComputer& computer, int row)
{
    auto* item = new QListWidgetItem;
    describeRow(*item, computer);
    m_computerList->insertItem(row, item);
}

void MainWindow::onRefreshEnded()
{
    m_scanFrame.stop();
    showScanProgress();
    m_statusLine->setText(QString());
    m_progressBar->hide();
    restoreCursor();
    m_cancelRefreshButton->setEnabled(false);
    m_refreshButton->setEnabled(true);
}

void MainWindow::followCore()
{
    connect(&m_core.history, &History::textReset, m_historyView, &HistoryView::setText);
    connect(&m_core.history, &History::textAppended, m_historyView, &HistoryView::appendText);
    // A command's send leaves what the user is writing alone.
    connect(&m_core, &Core::inputCleared, this, [this] {
        if (!m_command)
            m_inputBox->clear();
    });
    connect(&m_core, &Core::targetChanged, this, [this](const QString& target) {
        // A burst from one sender sets the box once: each setText lays it out anew.
        if (target == m_targetBox->text())
            return;
        m_targetBox->setText(target);
        // Being edited, a long name shows its beginning, where names differ, not its end.
        m_targetBox->setCursorPosition(0);
    });
    // A half-written message stays addressed to the computer the user chose.
    connect(m_inputBox, &QPlainTextEdit::textChanged, this,
            [this] { m_core.keepTarget(!m_inputBox->document()->isEmpty()); });
    connect(&m_core, &Core::messageArrived, this, &MainWindow::onMessageArrived);
    // The window comes up once the history view has shown the messages that came.
    connect(m_historyView, &HistoryView::shown, this, [this] {
        if (m_arrivalsNotShown > 0)
            showLatestArrival();
    });
    // The outcome of what the user did (a send, a refresh, a save), and what went wrong.
    connect(&m_core.history, &History::noticeAppended, m_announcer, &Announcer::announce);
    connect(&m_core.history, &History::errorAppended, m_announcer, &Announcer::announce);
    connect(&m_notifications, &platform::DesktopNotifications::defaultActionInvoked, this, [this] {
        showMainWindow();
        platform::activateAtServerTime(*windowHandle());
    });
    connect(&m_notifications, &platform::DesktopNotifications::notShown, this,
            &MainWindow::showArrivalInTray);
    // While a send waits for its names, its buttons show it is busy.
    connect(&m_core, &Core::lookupStarted, this, [this] {
        for (QPushButton* button : {m_sendButton, m_broadcastButton})
            button->setEnabled(false);
        showBusyCursor(Qt::BusyCursor);
    });
    // A name server that keeps the send waiting is named in the status line while it does.
    connect(&m_core, &Core::lookupWaiting, this, [this](const QString& text) {
        m_lookupWaitText = text;
        m_statusLine->setText(text);
    });
    connect(&m_core, &Core::lookupEnded, this, [this] {
        if (!m_lookupWaitText.isEmpty() && m_statusLine->text() == m_lookupWaitText)
            m_statusLine->clear();
        m_lookupWaitText.clear();
        restoreCursor();
        for (QPushButton* button : {m_sendButton, m_broadcastButton})
            button->setEnabled(true);
    });
    connect(&m_core, &Core::messengerSendStarted, this, [this] {
        m_messengerButton->setEnabled(false);
        showBusyCursor(Qt::WaitCursor);
    });
    connect(&m_core, &Core::messengerSendEnded, this, [this] {
        restoreCursor();
        m_messengerButton->setEnabled(true);
    });

    m_scanFrame.setInterval(kFrameMs);
    connect(&m_scanFrame, &QTimer::timeout, this, &MainWindow::showScanProgress);
    connect(&m_core, &Core::refreshStarted, this, &MainWindow::onRefreshStarted);
    connect(&m_core, &Core::computerFound, this,
            [this](const QString& name, const QString& address, Receiver receiver) {
                m_foundWaiting.append({name, address, receiver});
            });
    connect(&m_core, &Core::computerInserted, this,
            [this](const QString& name, const QString& address, int row, Receiver receiver) {
                // Its row counts the finds still waiting for the next frame.
                addWaitingComputers();
                insertComputer({name, address, receiver}, row);
            });
    connect(&m_core, &Core::computerChanged, this,
            [this](const QString& name, const QString& address, int row, Receiver receiver) {
                addWaitingComputers();
                if (QListWidgetItem* item = m_computerList->item(row))
                    describeRow(*item, {name, address, receiver});
            });
    connect(&m_core, &Core::computerRemoved, this, [this](int row) {
        addWaitingComputers();
        delete m_computerList->takeItem(row);
    });
    connect(&m_core, &Core::hostProbed, this,
            [this](int hostNumber) { m_hostsProbed = hostNumber; });
    connect(&m_core, &Core::refreshEnded, this, &MainWindow::onRefreshEnded);
}
