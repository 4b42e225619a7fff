// History growth: the memory the window holds per history line, and the cost of one
// appended line on histories of 0, 10,000 and 100,000 lines (appending must not re-set the
// whole text, so the cost stays flat), and the time to show the longest datagram's text in
// one line. Prints the figures; goals: at most 0.3 KB per line, append cost flat, a long line
// shown in a few milliseconds. Run on the offscreen platform (the `bench` build target does).
#include "app/history_view.h"
#include "app/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <cstdio>
#include <malloc.h>

namespace {

constexpr int kMeasuredAppends = 2000;
constexpr double kGoalKbPerLine = 0.3;

// Mean microseconds per appended line, each followed by the event processing (layout,
// painting) the user would see.
double microsecondsPerAppend(MainWindow& window)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kMeasuredAppends; ++i) {
        window.core().history.appendLine(
            QStringLiteral("|PC01|于2026-12-13 10:00:00给您发送的信息：第%1条").arg(i));
        QCoreApplication::processEvents();
    }
    return double(clock.nsecsElapsed()) / 1000.0 / kMeasuredAppends;
}

// Resident memory in KB, after freed heap has gone back to the system.
long residentKb()
{
    malloc_trim(0);
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// Grows the history to `lines` as messages arrive: a header line and a text line each,
// with the event processing of a flood's slice (64 messages) after every 128 lines.
void growTo(MainWindow& window, int lines)
{
    History& history = window.core().history;
    int appended = 0;
    for (int line = int(history.text().count(u'\n')); line < lines; line += 2) {
        history.appendLine(QStringLiteral("|PC02|于2026-12-13 10:00:00给您发送的信息："));
        history.appendLine(QStringLiteral("第%1条以前的信息").arg(line / 2));
        if ((appended += 2) % 128 == 0)
            QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
}

// Milliseconds to show one line as long as the largest datagram's text, without a break.
double millisecondsForALongLine(MainWindow& window)
{
    const QString line(65507 - 64, u'x');
    QElapsedTimer clock;
    clock.start();
    window.core().history.appendLine(line);
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    std::printf("history growth (one run; grown by appends as messages arrive; %d appends per "
                "cost figure):\n",
                kMeasuredAppends);
    window.core().history.setText(QString());
    QCoreApplication::processEvents();
    long emptyKb = 0;
    double emptyUs = 0;
    for (const int lines : {0, 10000, 100000}) {
        growTo(window, lines);
        const long kb = residentKb();
        if (lines == 0)
            emptyKb = kb;
        std::printf("  %6d lines: RSS %7ld KB", lines, kb);
        if (lines > 0) {
            const double perLine = double(kb - emptyKb) / lines;
            std::printf(", %.2f KB per line (goal <= %.1f: %s)", perLine, kGoalKbPerLine,
                        perLine <= kGoalKbPerLine ? "met" : "NOT met");
        }
        // Measured after the RSS: the measured appends add to the next figure's lines.
        const double us = microsecondsPerAppend(window);
        if (lines == 0)
            emptyUs = us;
        std::printf("; append %.1f us per line (%.2fx the empty history's; goal: flat)\n", us,
                    us / emptyUs);
        std::fflush(stdout);
    }
    std::printf("  a line of 65,443 characters without a break: %.1f ms to show (goal: a few)\n",
                millisecondsForALongLine(window));
    return 0;
}
