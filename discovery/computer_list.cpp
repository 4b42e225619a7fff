/*
 * Fills the computer list by probing the host numbers of the local subnet, and copies a chosen
 * name to the target box. refreshComputerList puts the window into its busy state, runs the scan
 * to its end on the calling thread and then restores the window. The scan handles events between
 * hosts, which is how a cancel request can reach state.cancelRequested while it runs.
 */
#include "discovery/computer_list.h"

#include "app/main_window.h"
#include "platform/network_services.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int kProbeTimeoutMs = 50;
// About one screen refresh.
constexpr int kFrameMs = 16;

// Painting the list and the progress bar at every event processing of the scan would
// cost more than the probes themselves; they repaint at most once a frame instead.
class PacedPainting
{
  public:
    explicit PacedPainting(QList<QWidget*> widgets) : m_widgets(std::move(widgets))
    {
        hold(true);
        m_sinceFrame.start();
    }
    // Runs after a cancelled scan too; without it the widgets would stay frozen.
    ~PacedPainting() { hold(false); }
    PacedPainting(const PacedPainting&) = delete;
    PacedPainting& operator=(const PacedPainting&) = delete;

    // The first call at least 16 ms after the last frame lets painting through: with calls at 5,
    // 12 and 17 ms only the third paints, and the next frame is due from about 33 ms on. Other
    // events are handled in every call.
    void processEvents()
    {
        const bool frameDue = m_sinceFrame.elapsed() >= kFrameMs;
        if (frameDue)
            hold(false);
        QCoreApplication::processEvents();
        if (frameDue) {
            hold(true);
            m_sinceFrame.restart();
        }
    }

  private:
    void hold(bool held)
    {
        for (QWidget* widget : m_widgets)
            widget->setUpdatesEnabled(!held);
    }

    QList<QWidget*> m_widgets;
    QElapsedTimer m_sinceFrame;
};

// The prefix must already end in its dot, since the number is appended as it is.
QString probeAddress(const AppState& state, int hostNumber)
{
    return state.subnetPrefix + QString::number(hostNumber);
}

void scanSubnet(MainWindow& window)
{
    AppState& state = window.state;
    const int scanLimit = state.scanLimit;
    QStringList addresses;
    for (int i = 1; i <= scanLimit; ++i)
        addresses << probeAddress(state, i);
    // Every probe and lookup starts now; the loop below collects the answers in order.
    const platform::ProbeSweep sweep(addresses);
    PacedPainting painting({window.computerList, window.progressBar});

    for (int i = 1; i <= scanLimit; ++i) {
        const QString address = probeAddress(state, i);
        painting.processEvents();
        if (platform::echoTest(address, kProbeTimeoutMs) != -1) {
            const QString name = platform::addressToHost(address);
            if (!name.isEmpty())
                window.computerList->addItem(name);
        }
        // Takes in a cancel that arrived while the host was probed, so that the check below sees
        // it at once.
        painting.processEvents();
        window.progressBar->setValue(i);
        if (state.cancelRequested) {
            window.appendNotice(QStringLiteral("已取消刷新计算机列表。"));
            break;
        }
        if (i == 255)
            window.appendNotice(QStringLiteral("计算机列表刷新完毕。"));
    }
}

} // namespace

void refreshComputerList(MainWindow& window)
{
    AppState& state = window.state;
    if (state.subnetPrefix.isEmpty()) {
        window.appendError(QStringLiteral("找不到本机的网络地址，无法刷新计算机列表！"));
        return;
    }

    window.statusLine->setText(QStringLiteral("正在刷新计算机列表，请稍候。"));
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window.progressBar->show();
    window.computerList->clear();
    state.refreshInProgress = true;
    window.cancelRefreshButton->setEnabled(true);
    // The scan handles events, so a click on an enabled button would start a second scan inside
    // the first.
    window.refreshButton->setEnabled(false);
    window.appendNotice(refreshingText());

    scanSubnet(window);

    window.statusLine->setText(QString());
    window.progressBar->hide();
    QApplication::restoreOverrideCursor();
    state.refreshInProgress = false;
    window.cancelRefreshButton->setEnabled(false);
    window.refreshButton->setEnabled(true);
    // A flag left set would end the next refresh after its first host.
    state.cancelRequested = false;
}

void copySelectionToTarget(MainWindow& window)
{
    const QList<QListWidgetItem*> selected = window.computerList->selectedItems();
    if (!selected.isEmpty())
        window.targetBox->setText(selected.first()->text());
}
