/*
 * Takes the files others offer, from the offer to the end of the transfer. An offer's number sits
 * in m_waitingOffers while it can be accepted and in m_comingOffers while it is being received; a
 * cancel puts it back among the waiting. Each list has a show method that updates its button and
 * has to follow a change to the list. New numbers go to the end, so the last is the latest added.
 * Names and sizes stay in the core and are looked up by number.
 */
#include "app/dialogs.h"
#include "app/main_window.h"
#include "files/new_file.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

namespace {

// The progress bar's steps over a file of any size (its range is an int).
constexpr int kProgressSteps = 1000;

} // namespace

void MainWindow::followFileOffers()
{
    m_lastFileFolder = QDir::homePath();
    connect(&m_core, &Core::fileOffered, this, [this](int offer) {
        m_waitingOffers.append(offer);
        // The oldest are let go with the core's.
        while (m_waitingOffers.size() > Core::kMostFileOffers)
            m_waitingOffers.removeFirst();
        showWaitingOffers();
    });
    connect(m_receiveFileButton, &QPushButton::clicked, this, [this] {
        // Offers the core has let go are dropped first, because showWaitingOffers and chooseOffer
        // use what fileOffer() returns without testing it for null.
        m_waitingOffers.removeIf([this](int offer) { return !m_core.fileOffer(offer); });
        showWaitingOffers();
        chooseOffer(m_receiveFileButton, m_waitingOffers, &MainWindow::receiveOfferedFile);
    });
    connect(m_cancelReceiveButton, &QPushButton::clicked, this, [this] {
        chooseOffer(m_cancelReceiveButton, m_comingOffers, &MainWindow::cancelComingFile);
    });
    connect(&m_core, &Core::fileProgress, this, [this](int, quint64 received, quint64 size) {
        // An empty file counts as complete, which also avoids a division by zero. Otherwise the
        // product comes first, so the integer division keeps the fraction: 512 of 2048 bytes gives
        // 512 * 1000 / 2048 = 250 steps.
        m_fileProgressBar->setValue(size == 0 ? kProgressSteps
                                              : int(received * kProgressSteps / size));
    });
    connect(&m_core, &Core::fileReceiveEnded, this, [this](int offer) {
        m_comingOffers.removeAll(offer);
        showComingOffers();
    });
}

// Acts at once on a single offer and does nothing for none. For several it pops up a menu, latest
// first; popup() returns immediately, so the action runs after this method has ended.
void MainWindow::chooseOffer(QPushButton* button, const QList<int>& offers,
                             void (MainWindow::*act)(int))
{
    if (offers.size() <= 1) {
        if (!offers.isEmpty())
            (this->*act)(offers.constFirst());
        return;
    }
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (auto offer = offers.crbegin(); offer != offers.crend(); ++offer) {
        const Core::FileOffer* kept = m_core.fileOffer(*offer);
        // Captured by value: by the time the user picks, the list may have changed and the
        // iterator no longer be valid.
        const int chosen = *offer;
        menu->addAction(kept->file.name + QStringLiteral(" — ") + kept->senderName, this,
                        [this, chosen, act] { (this->*act)(chosen); });
    }
    menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void MainWindow::showComingOffers()
{
    const bool coming = !m_comingOffers.isEmpty();
    m_fileProgressBar->setVisible(coming);
    m_cancelReceiveButton->setVisible(coming);
    // constLast() below needs a list that is not empty.
    if (!coming)
        return;
    const Core::FileOffer* latest = m_core.fileOffer(m_comingOffers.constLast());
    const QString what = m_comingOffers.size() == 1
                             ? latest->file.name
                             : QStringLiteral("%1个文件").arg(m_comingOffers.size());
    m_cancelReceiveButton->setAccessibleName(QStringLiteral("取消接收：") + what);
    m_cancelReceiveButton->setToolTip(QStringLiteral("取消接收：") + what);
}

// Leaves m_comingOffers alone: taking the number off that list is the work of the fileReceiveEnded
// handler.
void MainWindow::cancelComingFile(int offer)
{
    if (!m_core.cancelFileReceive(offer))
        return;
    // The sender still offers it: it can be taken again.
    m_waitingOffers.append(offer);
    showWaitingOffers();
}

void MainWindow::showWaitingOffers()
{
    m_receiveFileButton->setVisible(!m_waitingOffers.isEmpty());
    if (m_waitingOffers.isEmpty())
        return;
    const Core::FileOffer* latest = m_core.fileOffer(m_waitingOffers.constLast());
    const QString what = m_waitingOffers.size() == 1
                             ? latest->file.name + QStringLiteral("，来自") + latest->senderName
                             : QStringLiteral("%1个文件").arg(m_waitingOffers.size());
    m_receiveFileButton->setAccessibleName(QStringLiteral("接收文件：") + what);
    m_receiveFileButton->setToolTip(QStringLiteral("接收文件：") + what);
}

void MainWindow::receiveOfferedFile(int offer)
{
    const Core::FileOffer* kept = m_core.fileOffer(offer);
    // An offer picked from a menu that stood open for a while may be gone from the core by now.
    if (!kept)
        return;
    // The name proposed is the one the file would get; a name taken there gets a number
    // added, so the dialog asks nothing about replacing.
    const QString path = dialogs::askSaveFileName(
        this, {QStringLiteral("接收文件"), QString(), QString(),
               m_lastFileFolder + u'/' + platform::safeLocalName(kept->file.name), false});
    if (path.isEmpty())
        return;
    // kept is not read after the dialog: events are handled while it is open, and the offer may
    // have gone meanwhile.
    const QFileInfo chosen(path);
    m_lastFileFolder = chosen.absolutePath();
    m_waitingOffers.removeAll(offer);
    showWaitingOffers();
    if (!m_core.receiveFile(offer, chosen.absolutePath(), chosen.fileName()))
        return;
    m_comingOffers.append(offer);
    m_fileProgressBar->setMaximum(kProgressSteps);
    m_fileProgressBar->setValue(0);
    showComingOffers();
}
