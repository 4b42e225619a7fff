// The main window's event table: which handler each control event runs.
#include "app/about_window.h"
#include "app/clickable_label.h"
#include "app/dialogs.h"
#include "app/history_view.h"
#include "app/main_window.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

// Needs the controls to exist already, and is for one call only: a second would connect the
// signals again and run their handlers twice.
void MainWindow::connectEventTable()
{
    connect(m_minimizeButton, &QPushButton::clicked, this, &MainWindow::hideMainWindow);
    connect(m_refreshButton, &QPushButton::clicked, &m_core, &Core::refreshComputerList);
    connect(m_cancelRefreshButton, &QPushButton::clicked, &m_core, &Core::cancelRefresh);
    // Esc cancels a refresh whichever control of this window has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, &m_core, &Core::cancelRefresh);
    connect(m_aboutLink, &ClickableLabel::clicked, this, [this] { openAboutWindow(*this); });
    connect(m_exitButton, &QPushButton::clicked, this, &MainWindow::exitWithConfirmation);
    connect(m_clearButton, &QPushButton::clicked, &m_core, &Core::clearHistory);
    connect(m_saveButton, &QPushButton::clicked, this, &MainWindow::saveHistory);
    connect(m_sendButton, &QPushButton::clicked, this, &MainWindow::sendTypedText);
    connect(m_broadcastButton, &QPushButton::clicked, this, [this] {
        m_core.broadcastMessage(inputText(), m_signatureBox->text(), m_core.listedComputers());
    });
    connect(m_messengerButton, &QPushButton::clicked, this, [this] {
        m_core.sendViaMessenger(m_targetBox->text(), inputText(), m_signatureBox->text());
    });
    // textEdited, not textChanged: it reports the user's own editing and stays silent when code
    // sets the text.
    connect(m_targetBox, &QLineEdit::textEdited, &m_core, &Core::targetEdited);
    // Clicking the item already selected takes it again after the user typed another name.
    connect(m_computerList, &QListWidget::itemSelectionChanged, this,
            &MainWindow::copySelectionToTarget);
    connect(m_computerList, &QListWidget::itemClicked, this, &MainWindow::copySelectionToTarget);

    watchForHint(m_targetBox, QStringLiteral("此为目标计算机名，可以手动输入。"));
    watchForHint(m_computerList, QStringLiteral("在此选择目标计算机。"));
    watchForHint(m_historyView, QStringLiteral("信息历史。"));
    watchForHint(m_inputBox, QStringLiteral("在此输入信息，按Ctrl+Enter发送。"));
    // The input box has this filter from watchForHint already; Qt keeps one entry for it, so it
    // does not run twice. The signature box has no hint and gets its filter here.
    m_inputBox->installEventFilter(this);
    m_signatureBox->installEventFilter(this);
}

// Registers a control for the hint that eventFilter shows on a mouse move. Tracking is needed
// because without it Qt sends moves only while a button is held down.
void MainWindow::watchForHint(QWidget* control, const QString& hint)
{
    control->setMouseTracking(true);
    control->installEventFilter(this);
    m_hints.insert(control, hint);
    // What the mouse pointer shows in the status line, a screen reader reads on focus.
    control->setAccessibleDescription(hint);
    // In a scroll area the mouse events go to the viewport, so that needs tracking, the filter and
    // a hint entry of its own: eventFilter looks the hint up by the object watched.
    if (auto* scrollArea = qobject_cast<QAbstractScrollArea*>(control)) {
        scrollArea->viewport()->setMouseTracking(true);
        scrollArea->viewport()->installEventFilter(this);
        m_hints.insert(scrollArea->viewport(), hint);
    }
}

// Sees events before the watched controls do. Returning true swallows the event, as for an
// attachment key, a file drag or Ctrl+Enter; others still reach their control after the side
// effects here, so typing and clicking work as usual.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (takeAttachmentEvent(watched, event))
        return true;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the keypad carries KeypadModifier, which would spoil the exact comparison with
        // Ctrl. Ctrl+Shift+Enter still does not match.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (watched == m_inputBox &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            modifiers == Qt::ControlModifier) {
            sendTypedText();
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
        // A left release shares the signature step with FocusIn. The type is tested again below
        // because a mouse event has no focus reason to read.
        [[fallthrough]];
    case QEvent::FocusIn:
        if (watched == m_signatureBox)
            selectWholeSignature();
        if (event->type() == QEvent::FocusIn) {
            // Remembers focus the user moved himself. Focus set by code with OtherFocusReason, as
            // in removeAttachment, leaves m_userFocus as it was; the input box is recorded as
            // null.
            switch (static_cast<QFocusEvent*>(event)->reason()) {
            case Qt::MouseFocusReason:
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                m_userFocus = watched == m_inputBox ? nullptr : qobject_cast<QWidget*>(watched);
                break;
            default:
                break;
            }
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// The box is the timer's context, so a call still pending when the box is destroyed is dropped.
void MainWindow::selectWholeSignature()
{
    // After the line edit's own handling, which places the cursor at the click.
    QTimer::singleShot(0, m_signatureBox,
                       [box = m_signatureBox] { box->setSelection(0, box->text().length()); });
}

// The copy in m_sendingAttachments marks the files this send carries. The inputCleared handler
// removes just those, so a file attached while the send waits stays for the next message.
void MainWindow::sendTypedText()
{
    // Ctrl+Enter does nothing while the send button does: a send waits for its names.
    if (!m_sendButton->isEnabled())
        return;
    // Set first: a refused send ends at once.
    m_sendingAttachments = m_attachments;
    m_core.sendToTarget(m_targetBox->text(), inputText(), m_signatureBox->text(), m_attachments);
}

void MainWindow::saveHistory()
{
    const QString fileName = dialogs::askSaveFileName(
        this,
        {QStringLiteral("保存信息历史"), QStringLiteral("*.txt"), QStringLiteral("txt"), {}, true});
    if (!fileName.isEmpty())
        m_core.saveHistory(fileName);
}
