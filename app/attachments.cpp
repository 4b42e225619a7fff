// Files and folders attached to the next message: the 附加文件… button's menu and its
// dialogs, drops from a file manager onto the input box, and the list under the input box
// that shows them, each removable.
#include "app/dialogs.h"
#include "app/main_window.h"
#include "core/message_text.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>

namespace {

constexpr int kPathRole = Qt::UserRole;

// The local files and folders a drag carries: all of its URLs, or none where any is not a
// file or folder of this computer (a link to a web page stays text for the input box).
QStringList localPaths(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return {};
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || !QFileInfo::exists(url.toLocalFile()))
            return {};
        paths.append(url.toLocalFile());
    }
    return paths;
}

} // namespace

void MainWindow::followAttachments()
{
    m_lastAttachFolder = QDir::homePath();
    // Popped up, not the button's own menu, which would wait in a loop of its own.
    auto* menu = new QMenu(m_attachButton);
    menu->addAction(QStringLiteral("文件(&F)…"), this, [this] { chooseAttachments(false); });
    menu->addAction(QStringLiteral("文件夹(&D)…"), this, [this] { chooseAttachments(true); });
    connect(m_attachButton, &QPushButton::clicked, menu, [this, menu] {
        menu->popup(m_attachButton->mapToGlobal(QPoint(0, m_attachButton->height())));
    });

    m_attachmentList->hide();
    m_attachmentList->setAccessibleDescription(
        QStringLiteral("按Delete键移除选中的文件，或按右键选择“移除”。"));
    m_attachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_attachmentList, &QListWidget::customContextMenuRequested, this,
            [this](const QPoint& at) {
                QListWidgetItem* item = m_attachmentList->itemAt(at);
                if (!item)
                    item = m_attachmentList->currentItem();
                if (!item)
                    return;
                auto* itemMenu = new QMenu(this);
                itemMenu->setAttribute(Qt::WA_DeleteOnClose);
                const QString path = item->data(kPathRole).toString();
                itemMenu->addAction(QStringLiteral("移除(&R)"), this,
                                    [this, path] { removeAttachment(path); });
                itemMenu->popup(m_attachmentList->viewport()->mapToGlobal(
                    m_attachmentList->visualItemRect(item).bottomLeft()));
            });
    m_attachmentList->installEventFilter(this);
    // Drops land on the box's viewport, which shows the text.
    m_inputBox->viewport()->installEventFilter(this);
    connect(&m_core, &Core::inputCleared, this, [this] {
        // The message went out, and the files with it.
        for (const QString& path : std::as_const(m_sendingAttachments))
            m_attachments.removeAll(path);
        m_sendingAttachments.clear();
        showAttachments();
    });
    // A send that went out cleared the input first; one that did not leaves the files
    // attached for the next try.
    connect(&m_core, &Core::sendEnded, this, [this] { m_sendingAttachments.clear(); });
}

void MainWindow::chooseAttachments(bool folder)
{
    const QStringList chosen = dialogs::askOpenPaths(
        this, {folder ? QStringLiteral("附加文件夹") : QStringLiteral("附加文件"), folder,
               m_lastAttachFolder});
    if (chosen.isEmpty())
        return;
    m_lastAttachFolder = QFileInfo(chosen.constFirst()).absolutePath();
    attach(chosen);
}

void MainWindow::attach(const QStringList& paths)
{
    for (const QString& path : paths) {
        const QString absolute = QFileInfo(path).absoluteFilePath();
        if (m_attachments.contains(absolute))
            continue;
        if (m_attachments.size() >= Core::kMostAttachments) {
            showStatusHint(
                QStringLiteral("一条信息最多附加%1个文件或文件夹。").arg(Core::kMostAttachments));
            break;
        }
        m_attachments.append(absolute);
    }
    showAttachments();
}

void MainWindow::removeAttachment(const QString& path)
{
    m_attachments.removeAll(path);
    showAttachments();
    if (m_attachments.isEmpty())
        m_inputBox->setFocus(Qt::OtherFocusReason);
}

void MainWindow::showAttachments()
{
    const int current = m_attachmentList->currentRow();
    m_attachmentList->clear();
    for (const QString& path : std::as_const(m_attachments)) {
        const QFileInfo file(path);
        const QString name = file.fileName().isEmpty() ? path : file.fileName();
        auto* item = new QListWidgetItem(file.isDir() ? name + QStringLiteral("（文件夹）")
                                                      : name + QStringLiteral("（") +
                                                            sizeText(quint64(file.size())) + u'）',
                                         m_attachmentList);
        item->setData(kPathRole, path);
        item->setToolTip(path);
    }
    if (m_attachmentList->count() > 0)
        m_attachmentList->setCurrentRow(std::clamp(current, 0, m_attachmentList->count() - 1));
    m_attachmentList->setVisible(!m_attachments.isEmpty());
    m_attachmentList->setAccessibleName(
        QStringLiteral("附加的文件：%1个").arg(m_attachments.size()));
    fitInputToAttachments();
}

void MainWindow::fitInputToAttachments()
{
    QRect input =
        window_controls::placeIn(window_controls::control(window_controls::Id::InputBox), size());
    // The list takes the bottom of the box's room while it shows.
    if (m_attachmentList->isVisibleTo(this))
        input.setBottom(m_attachmentList->geometry().top() - 3);
    m_inputBox->setGeometry(input);
}

bool MainWindow::takeAttachmentEvent(QObject* watched, QEvent* event)
{
    if (watched == m_attachmentList && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        QListWidgetItem* item = m_attachmentList->currentItem();
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && item) {
            removeAttachment(item->data(kPathRole).toString());
            return true;
        }
        return false;
    }
    if (watched != m_inputBox->viewport())
        return false;
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop: {
        // A copy, never the move a file manager proposes by default: it would delete the
        // files it moved here.
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localPaths(drop->mimeData());
        if (paths.isEmpty() || !(drop->possibleActions() & Qt::CopyAction))
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        if (event->type() == QEvent::Drop)
            attach(paths);
        return true;
    }
    default:
        return false;
    }
}
