#include "app/main_window.h"

#include "app/credits.h"
#include "app/history_view.h"
#include "app/lifecycle.h"
#include "app/tray.h"
#include "discovery/computer_list.h"
#include "extras/about_window.h"
#include "extras/save_history.h"
#include "messaging/broadcast.h"
#include "messaging/direct_send.h"
#include "messaging/messenger_send.h"
#include "messaging/receive.h"
#include "platform/datagram_endpoint.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

// The caption-less window is moved by dragging its title label.
class TitleLabel : public QLabel
{
  public:
    using QLabel::QLabel;

  protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && window()->windowHandle())
            window()->windowHandle()->startSystemMove();
        QLabel::mousePressEvent(event);
    }
};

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

QString separatorLine()
{
    return QString(56, u'-');
}

QIcon programIcon()
{
    QIcon icon(QStringLiteral(":/icons/ombrel-32.png"));
    icon.addFile(QStringLiteral(":/icons/ombrel-128.png"));
    return icon;
}

QString welcomeBanner()
{
    return QStringLiteral("★★★欢迎使用局域网即时通信系统★★★") + kCrLf +
           QStringLiteral("★★★作者：") + credits::authorName() + QStringLiteral(" 网站：") +
           credits::webAddress() + QStringLiteral("★★★");
}

QString refreshingText()
{
    return QStringLiteral("正在刷新计算机列表，请稍候……");
}

MainWindow::MainWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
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
    connectEventTable();
}

MainWindow::~MainWindow()
{
    qApp->removeEventFilter(this);
    platform::releaseInstanceLock(state.instanceAtom);
}

void MainWindow::createControls()
{
    titleLabel = place(new TitleLabel(this), "标签标题栏", 0, 0, 632, 19);
    titleLabel->setStyleSheet(QStringLiteral(
        "color: white; padding-left: 3px; font-weight: bold;"
        "background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 rgb(10, 36, 106),"
        " stop: 0.5 rgb(86, 117, 171), stop: 1 rgb(166, 202, 240));"));

    minimizeButton =
        place(new QPushButton(QStringLiteral("*"), this), "按钮最小化", 614, 2, 16, 16);
    setTextPixelSize(minimizeButton, 10);
    refreshButton = place(new QPushButton(QStringLiteral("&S刷新网上邻居"), this),
                          "按钮刷新计算机列表", 5, 24, 83, 20);
    cancelRefreshButton =
        place(new QPushButton(QStringLiteral("&Q取消"), this), "按钮取消刷新", 92, 24, 45, 20);
    cancelRefreshButton->setEnabled(false);
    targetCaption =
        place(new QLabel(QStringLiteral("目标计算机："), this), "标签1", 145, 23, 68, 20);
    setTextPixelSize(targetCaption, 11);
    targetBox = place(new QLineEdit(this), "编辑框目标计算机", 217, 25, 208, 16);

    aboutLink = place(new QLabel(QStringLiteral("关于Ombrel Messenger"), this), "标签关于", 443, 22,
                      178, 20);
    QFont linkFont(QStringLiteral("Arial"));
    linkFont.setBold(true);
    linkFont.setItalic(true);
    linkFont.setUnderline(true);
    aboutLink->setFont(linkFont);
    aboutLink->setStyleSheet(QStringLiteral("color: navy;"));
    aboutLink->setCursor(Qt::PointingHandCursor);

    exitButton = place(new QPushButton(QStringLiteral("退出"), this), "按钮退出", 588, 53, 41, 20);
    computerList = place(new QListWidget(this), "计算机列表框", 1, 47, 140, 382);
    // One line of text per name: the list need not measure every item again as a scan adds one.
    computerList->setUniformItemSizes(true);
    historyView = place(new HistoryView(this), "编辑框信息历史", 146, 47, 371, 272);
    inputBox = place(new QPlainTextEdit(this), "编辑框发送信息", 146, 325, 371, 104);
    inputBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    noticeLabel =
        place(new QLabel(QStringLiteral("★★★注意：只有目标机器也在运行本程序才能收到您发送的信息。"
                                        "如果双方都是NT，2000或XP系统，则可以使用信使服务发送，"
                                        "对方机器不必安装本软件。使用信使服务只能发送单行信息。"),
                         this),
              "标签3", 520, 90, 109, 123);
    noticeLabel->setWordWrap(true);
    setTextPixelSize(noticeLabel, 10);
    noticeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    signatureBox = place(new QLineEdit(QStringLiteral("*在此输入签名*"), this), "编辑框签名", 521,
                         242, 108, 19);
    clearButton = place(new QPushButton(QStringLiteral("&K清空历史信息"), this), "按钮清空历史信息",
                        524, 272, 104, 20);
    saveButton = place(new QPushButton(QStringLiteral("&B保存历史到文件"), this),
                       "按钮保存信息历史", 524, 296, 104, 20);
    sendButton = place(new QPushButton(QStringLiteral("&F发送信息"), this), "按钮发送信息", 524,
                       345, 104, 20);
    broadcastButton = place(new QPushButton(QStringLiteral("&G广播信息"), this), "按钮广播信息",
                            524, 379, 104, 20);
    messengerButton = place(new QPushButton(QStringLiteral("使用信使服务发送"), this),
                            "按钮信使发送", 524, 404, 104, 20);
    statusLine = place(new QLabel(this), "标签状态条", 0, 433, 632, 20);
    progressBar = place(new QProgressBar(this), "进度条", 450, 434, 181, 18);
    progressBar->setTextVisible(false);
    progressBar->hide();

    datagram = new platform::DatagramEndpoint(this);
    datagram->setObjectName(QStringLiteral("数据报"));
    trayMenu = new QMenu(this);
    trayMenu->setObjectName(QStringLiteral("托盘菜单"));
}

void MainWindow::connectEventTable()
{
    connect(minimizeButton, &QPushButton::clicked, this, [this] { hideMainWindow(*this); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refreshComputerList(*this); });
    connect(cancelRefreshButton, &QPushButton::clicked, this,
            [this] { state.cancelRequested = true; });
    connect(exitButton, &QPushButton::clicked, this, [this] { exitWithConfirmation(*this); });
    connect(clearButton, &QPushButton::clicked, this, &MainWindow::clearHistory);
    connect(saveButton, &QPushButton::clicked, this, [this] { saveHistory(*this); });
    connect(broadcastButton, &QPushButton::clicked, this, [this] { broadcastMessage(*this); });
    connect(messengerButton, &QPushButton::clicked, this, [this] { sendViaMessenger(*this); });
    connect(sendButton, &QPushButton::clicked, this,
            [this] { sendToTarget(*this, targetBox->text(), inputText()); });
    connect(datagram, &platform::DatagramEndpoint::dataArrived, this,
            [this] { onDatagramArrived(*this); });
    // Clicking the item already selected takes it again after the user typed another name.
    connect(computerList, &QListWidget::itemSelectionChanged, this,
            [this] { copySelectionToTarget(*this); });
    connect(computerList, &QListWidget::itemClicked, this,
            [this] { copySelectionToTarget(*this); });

    trayMenu->addAction(QStringLiteral("&X.显示主窗口"), this, [this] { showMainWindow(*this); });
    trayMenu->addAction(QStringLiteral("&C.程序配置..."));
    trayMenu->addAction(QStringLiteral("&G.关于OMBREL..."), this,
                        [this] { openAboutWindow(*this); });
    trayMenu->addSeparator();
    trayMenu->addAction(QStringLiteral("&T.退出"), this,
                        [this] { exitWithoutConfirmation(*this); });

    watchForHint(targetBox, QStringLiteral("此为目标计算机名，可以手动输入。"));
    watchForHint(computerList, QStringLiteral("在此选择目标计算机。"));
    watchForHint(historyView, QStringLiteral("信息历史。"));
    watchForHint(inputBox, QStringLiteral("在此输入信息，按Ctrl+Enter发送。"));

    inputBox->installEventFilter(this);
    signatureBox->installEventFilter(this);
    // Esc cancels a refresh whichever control has the focus; the about label's click comes here
    // too.
    qApp->installEventFilter(this);
}

void MainWindow::watchForHint(QWidget* control, const QString& hint)
{
    control->setMouseTracking(true);
    control->installEventFilter(this);
    m_hints.insert(control, hint);
    if (auto* scrollArea = qobject_cast<QAbstractScrollArea*>(control)) {
        scrollArea->viewport()->setMouseTracking(true);
        scrollArea->viewport()->installEventFilter(this);
        m_hints.insert(scrollArea->viewport(), hint);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->window() == this)
                state.cancelRequested = true;
        }
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (watched == inputBox && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::ControlModifier) {
            sendToTarget(*this, targetBox->text(), inputText());
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const auto hint = m_hints.constFind(watched);
        if (hint != m_hints.constEnd())
            showStatusHint(*hint);
        break;
    }
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
            break;
        if (watched == aboutLink)
            openAboutWindow(*this);
        [[fallthrough]];
    case QEvent::FocusIn:
        if (watched == signatureBox)
            selectWholeSignature();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWindow::selectWholeSignature()
{
    // After the line edit's own handling, which places the cursor at the click.
    QTimer::singleShot(0, signatureBox,
                       [box = signatureBox] { box->setSelection(0, box->text().length()); });
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A close request from the window manager is answered like the exit button.
    event->ignore();
    exitWithConfirmation(*this);
}

void MainWindow::appendLine(const QString& text)
{
    historyView->appendText(kCrLf + text);
}

void MainWindow::appendNotice(const QString& text)
{
    historyView->appendText(kCrLf + QStringLiteral("★★★") + text + QStringLiteral("★★★"));
}

void MainWindow::appendError(const QString& text)
{
    historyView->appendText(kCrLf + QStringLiteral("×××") + text + QStringLiteral("×××"));
}

void MainWindow::clearHistory()
{
    QString banner = welcomeBanner() + kCrLf;
    if (state.refreshInProgress)
        banner += refreshingText();
    historyView->setText(banner);
}

void MainWindow::showStatusHint(const QString& text)
{
    statusLine->setText(state.refreshInProgress ? text + refreshingText() : text);
}

QString MainWindow::inputText() const
{
    QString text = inputBox->toPlainText();
    text.replace(u'\n', kCrLf);
    return text;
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
