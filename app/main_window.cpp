#include "app/main_window.h"

#include "app/clickable_label.h"
#include "app/history_view.h"
#include "app/program_icon.h"
#include "app/tray.h"
#include "history/credits.h"
#include "session/keyboard_focus.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWindow>

namespace {

// About one screen refresh.
constexpr int kFrameMs = 16;

template <typename Control>
Control* place(Control* control, const char* formName, int left, int top, int width, int height)
{
    control->setObjectName(QString::fromUtf8(formName));
    control->setGeometry(left, top, width, height);
    return control;
}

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
    setWindowIcon(programIcon());
    // The controls have fixed pixel sizes, so the text gets a fixed pixel size too
    // (12 px is a 9-point font at 96 dpi) in a face that has the Chinese characters.
    QFont windowFont(QStringList{QStringLiteral("WenQuanYi Micro Hei"),
                                 QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Sans Serif")});
    windowFont.setPixelSize(12);
    setFont(windowFont);
    createControls();
    setKeyboardOrder();
    nameControlsForScreenReaders();
    connectEventTable();
    followCore();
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

void MainWindow::createControls()
{
    m_titleLabel = place(new TitleLabel(this), "标签标题栏", 0, 0, 632, 19);
    m_titleLabel->setStyleSheet(QStringLiteral(
        "color: white; padding-left: 3px; font-weight: bold;"
        "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 rgb(10, 36, 106),"
        " stop: 0.5 rgb(86, 117, 171), stop: 1 rgb(166, 202, 240));"));

    m_minimizeButton =
        place(new QPushButton(QStringLiteral("*"), this), "按钮最小化", 614, 2, 16, 16);
    setTextPixelSize(m_minimizeButton, 10);
    m_refreshButton = place(new QPushButton(QStringLiteral("&S刷新网上邻居"), this),
                            "按钮刷新计算机列表", 5, 24, 83, 20);
    m_cancelRefreshButton =
        place(new QPushButton(QStringLiteral("&Q取消"), this), "按钮取消刷新", 92, 24, 45, 20);
    m_cancelRefreshButton->setEnabled(false);
    m_targetCaption =
        place(new QLabel(QStringLiteral("目标计算机："), this), "标签1", 145, 23, 68, 20);
    setTextPixelSize(m_targetCaption, 11);
    m_targetBox = place(new QLineEdit(this), "编辑框目标计算机", 217, 25, 208, 16);

    m_aboutLink = place(new ClickableLabel(QStringLiteral("关于Ombrel Messenger"), this),
                        "标签关于", 443, 22, 178, 20);
    QFont linkFont(QStringLiteral("Arial"));
    linkFont.setBold(true);
    linkFont.setItalic(true);
    linkFont.setUnderline(true);
    m_aboutLink->setFont(linkFont);
    // The theme's link colour, so the link stays readable on a dark window too.
    m_aboutLink->setForegroundRole(QPalette::Link);
    m_aboutLink->setCursor(Qt::PointingHandCursor);

    m_exitButton =
        place(new QPushButton(QStringLiteral("退出"), this), "按钮退出", 588, 53, 41, 20);
    m_computerList = place(new QListWidget(this), "计算机列表框", 1, 47, 140, 382);
    // One line of text per name: the list need not measure every item again as a scan adds one.
    m_computerList->setUniformItemSizes(true);
    m_historyView = place(new HistoryView(this), "编辑框信息历史", 146, 47, 371, 272);
    m_inputBox = place(new QPlainTextEdit(this), "编辑框发送信息", 146, 325, 371, 104);
    m_inputBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control: a tab character has no use in a message.
    m_inputBox->setTabChangesFocus(true);

    m_noticeLabel =
        place(new QLabel(QStringLiteral("★★★注意：只有目标机器也在运行本程序才能收到您发送的信息。"
                                        "如果双方都是NT，2000或XP系统，则可以使用信使服务发送，"
                                        "对方机器不必安装本软件。使用信使服务只能发送单行信息。"),
                         this),
              "标签3", 520, 90, 109, 123);
    m_noticeLabel->setWordWrap(true);
    setTextPixelSize(m_noticeLabel, 10);
    m_noticeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_signatureBox = place(new QLineEdit(QStringLiteral("*在此输入签名*"), this), "编辑框签名", 521,
                           242, 108, 19);
    m_clearButton = place(new QPushButton(QStringLiteral("&K清空历史信息"), this),
                          "按钮清空历史信息", 524, 272, 104, 20);
    m_saveButton = place(new QPushButton(QStringLiteral("&B保存历史到文件"), this),
                         "按钮保存信息历史", 524, 296, 104, 20);
    m_sendButton = place(new QPushButton(QStringLiteral("&F发送信息"), this), "按钮发送信息", 524,
                         345, 104, 20);
    m_broadcastButton = place(new QPushButton(QStringLiteral("&G广播信息"), this), "按钮广播信息",
                              524, 379, 104, 20);
    m_messengerButton = place(new QPushButton(QStringLiteral("使用信使服务发送"), this),
                              "按钮信使发送", 524, 404, 104, 20);
    m_statusLine = place(new QLabel(this), "标签状态条", 0, 433, 632, 20);
    m_progressBar = place(new QProgressBar(this), "进度条", 450, 434, 181, 18);
    m_progressBar->setTextVisible(false);
    m_progressBar->hide();

    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("托盘菜单"));
}

void MainWindow::nameControlsForScreenReaders()
{
    // A screen reader would read the mnemonic letter with the caption ("S刷新网上邻居"),
    // and the boxes and lists have no caption of their own.
    const QList<std::pair<QWidget*, QString>> names{
        {m_minimizeButton, QStringLiteral("最小化到托盘")},
        {m_refreshButton, QStringLiteral("刷新网上邻居")},
        {m_cancelRefreshButton, QStringLiteral("取消刷新")},
        {m_targetBox, QStringLiteral("目标计算机")},
        {m_aboutLink, QStringLiteral("关于Ombrel Messenger")},
        {m_exitButton, QStringLiteral("退出")},
        {m_computerList, QStringLiteral("计算机列表")},
        {m_historyView, QStringLiteral("信息历史")},
        {m_inputBox, QStringLiteral("要发送的信息")},
        {m_signatureBox, QStringLiteral("签名")},
        {m_clearButton, QStringLiteral("清空历史信息")},
        {m_saveButton, QStringLiteral("保存历史到文件")},
        {m_sendButton, QStringLiteral("发送信息")},
        {m_broadcastButton, QStringLiteral("广播信息")},
        {m_messengerButton, QStringLiteral("使用信使服务发送")},
    };
    for (const auto& [control, name] : names)
        control->setAccessibleName(name);
}

void MainWindow::setKeyboardOrder()
{
    // Screen order: the row under the title, the exit button at its end, then the columns
    // left to right, each top to bottom; the title bar's button comes last, like the
    // window's own buttons.
    const QList<QWidget*> order{
        m_refreshButton,   m_cancelRefreshButton, m_targetBox,     m_aboutLink,
        m_exitButton,      m_computerList,        m_historyView,   m_inputBox,
        m_signatureBox,    m_clearButton,         m_saveButton,    m_sendButton,
        m_broadcastButton, m_messengerButton,     m_minimizeButton};
    for (qsizetype next = 1; next < order.size(); ++next)
        setTabOrder(order[next - 1], order[next]);
    // The user comes to type a message.
    m_inputBox->setFocus();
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
    QString text = m_inputBox->toPlainText();
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

QStringList MainWindow::computerNames() const
{
    QStringList names;
    for (int row = 0; row < m_computerList->count(); ++row)
        names << m_computerList->item(row)->text();
    return names + m_foundWaiting;
}

void MainWindow::copySelectionToTarget()
{
    const QList<QListWidgetItem*> selected = m_computerList->selectedItems();
    if (!selected.isEmpty())
        m_targetBox->setText(selected.first()->text());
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
    if (event->type() == QEvent::ActivationChange && std::exchange(m_alertWhenDeactivated, false) &&
        !isActiveWindow())
        QApplication::alert(this);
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
    // After this paint has reached the screen.
    if (std::exchange(m_activateOnPaint, false))
        QTimer::singleShot(0, this, &MainWindow::activateOnce);
}

void MainWindow::activateOnce()
{
    m_activateOnPaint = false;
    if (!m_tray)
        onFirstActivation();
}

void MainWindow::onMessageArrived(const QString& sender, const QString& text)
{
    m_latestSender = sender;
    m_latestText = text;
    if (!std::exchange(m_arrivalShowPending, true))
        QTimer::singleShot(0, this, &MainWindow::showLatestArrival);
}

void MainWindow::showLatestArrival()
{
    m_arrivalShowPending = false;
    // Keys typed into another program (a password, a Ctrl+Enter) must not land in the input box.
    const bool hadFocus = platform::programHasKeyboardFocus();
    // Some platforms leave a minimized window the active one.
    const bool seen = hadFocus && isActiveWindow() && isVisible() && !isMinimized();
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
    if (seen)
        return;
    // The header line says who and when; the notification shows the first lines after it.
    QStringList lines = m_latestText.split(QStringLiteral("\r\n"));
    if (!m_latestSender.isEmpty() && lines.size() > 1)
        lines.removeFirst();
    constexpr int kShownLines = 3;
    m_notifications.post(m_latestSender.isEmpty() ? credits::programTitle() : m_latestSender,
                         lines.mid(0, kShownLines).join(u'\n'), QStringLiteral("im.received"),
                         QStringLiteral("显示"));
}

void MainWindow::showArrivalInTray(const QString& summary, const QString& body)
{
    if (m_tray)
        m_tray->showMessage(summary, body);
}

void MainWindow::onRefreshStarted()
{
    m_statusLine->setText(QStringLiteral("正在刷新计算机列表，请稍候。"));
    showBusyCursor(Qt::WaitCursor);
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
    m_computerList->addItems(std::exchange(m_foundWaiting, {}));
    m_progressBar->setValue(m_hostsProbed);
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
    connect(&m_core, &Core::inputCleared, m_inputBox, &QPlainTextEdit::clear);
    connect(&m_core, &Core::targetChanged, m_targetBox, &QLineEdit::setText);
    connect(&m_core, &Core::messageArrived, this, &MainWindow::onMessageArrived);
    connect(&m_notifications, &platform::DesktopNotifications::defaultActionInvoked, this,
            &MainWindow::showMainWindow);
    connect(&m_notifications, &platform::DesktopNotifications::notShown, this,
            &MainWindow::showArrivalInTray);
    // While a send waits for its names, its buttons show it is busy.
    connect(&m_core, &Core::lookupStarted, this, [this] {
        for (QPushButton* button : {m_sendButton, m_broadcastButton})
            button->setEnabled(false);
        showBusyCursor(Qt::BusyCursor);
    });
    connect(&m_core, &Core::lookupEnded, this, [this] {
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
            [this](const QString& name) { m_foundWaiting.append(name); });
    connect(&m_core, &Core::hostProbed, this,
            [this](int hostNumber) { m_hostsProbed = hostNumber; });
    connect(&m_core, &Core::refreshEnded, this, &MainWindow::onRefreshEnded);
}
