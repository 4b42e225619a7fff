// The computer list refresh as the user starts it: a click on the refresh button, timed
// until the "finished" notice is in the history, while a probe timer measures how long the
// GUI thread went without turning its event loop. Run inside one computer of a LAN
// (bench/scan.py and bench/refresh.py do):
//     bench_scan_refresh RUNS [ESC_AFTER_MS]
// Prints one line per run:
//     finished MS stall MS NAME...     the refresh ran to its end
//     cancelled MS stall MS            with ESC_AFTER_MS: Esc pressed that long after the
//                                      click; MS counts from the press to the cancelled notice
#include "app/history_view.h"
#include "app/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

const QString kFinished = QStringLiteral("★★★计算机列表刷新完毕。★★★");
const QString kCancelled = QStringLiteral("★★★已取消刷新计算机列表。★★★");
constexpr int kProbeMs = 5;
constexpr int kLongestWaitMs = 60000;

// Every run starts with the address cache as cold as for a first scan.
void forgetNeighbours()
{
    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
}

double milliseconds(qint64 nanoseconds)
{
    return double(nanoseconds) / 1e6;
}

// Runs the event loop, as the program's own runs, until `signal` of `sender` or the time
// limit; true for the signal. (QTest::qWaitFor sleeps 10 ms between its turns of the loop:
// a refresh that reports one address a turn would be timed at the harness's pace.)
template <typename Signal>
bool waitFor(const typename QtPrivate::FunctionPointer<Signal>::Object* sender, Signal signal)
{
    QEventLoop loop;
    QObject::connect(sender, signal, &loop, [&loop] { loop.exit(0); });
    QTimer::singleShot(kLongestWaitMs, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    const int escAfterMs = argc > 2 ? std::atoi(argv[2]) : -1;
    MainWindow window;
    if (!window.runStartupSequence())
        return 1;
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return 1;
    // The first refresh of the start-up is not measured.
    if (window.core().state.refreshInProgress && !waitFor(&window.core(), &Core::refreshEnded))
        return 1;

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestStall = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(kProbeMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestStall = std::max(longestStall, now - lastTick);
        lastTick = now;
    });

    for (int run = 0; run < runs; ++run) {
        forgetNeighbours();
        qint64 endedAt = -1;
        QString ending;
        const auto connection = QObject::connect(
            &window.core().history, &History::noticeAppended, [&](const QString& notice) {
                const QString line = QStringLiteral("★★★") + notice + QStringLiteral("★★★");
                if (endedAt < 0 && (line == kFinished || line == kCancelled)) {
                    endedAt = clock.nsecsElapsed();
                    ending = line == kFinished ? QStringLiteral("finished")
                                               : QStringLiteral("cancelled");
                }
            });
        lastTick = 0;
        longestStall = 0;
        clock.start();
        probe.start();
        // Queued, so a refresh that waits inside the click handler still lets this wait run.
        QTimer::singleShot(0, &window, [&] {
            QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮刷新计算机列表")),
                              Qt::LeftButton);
        });
        if (escAfterMs >= 0)
            QTimer::singleShot(escAfterMs, Qt::PreciseTimer, &window,
                               [&] { QTest::keyClick(&window, Qt::Key_Escape); });
        // The notice comes before the end of the refresh.
        const bool ended = waitFor(&window.core(), &Core::refreshEnded) && endedAt >= 0;
        probe.stop();
        QObject::disconnect(connection);
        if (!ended) {
            std::fprintf(stderr, "the refresh did not end within %d s\n", kLongestWaitMs / 1000);
            return 1;
        }
        longestStall = std::max(longestStall, endedAt - lastTick);
        // A key pressed while the window is frozen waits in the queue: the user's wait
        // counts from the press, not from when the window got to it.
        const double shownMs =
            milliseconds(endedAt) - (ending == QStringLiteral("cancelled") ? escAfterMs : 0);
        QStringList names;
        for (const ListedComputer& computer : window.core().listedComputers())
            names << computer.name;
        std::printf("%s %.1f stall %.1f %s\n", qPrintable(ending), shownMs,
                    milliseconds(longestStall), qPrintable(names.join(u' ')));
        std::fflush(stdout);
        // Lookups a cancel left behind may still hold the next refresh back; it is not timed.
        if (window.core().state.refreshInProgress &&
            !waitFor(&window.core(), &Core::refreshEnded)) {
            std::fprintf(stderr, "the refresh did not end within %d s\n", kLongestWaitMs / 1000);
            return 1;
        }
    }
    return 0;
}
