// History growth: the cost of one appended line on an empty history and on one of
// 100,000 lines; appending must not re-set the whole text, so both are about equal.
// Prints the figures. Run on the offscreen platform (the `bench` build target does).
#include "app/history_view.h"
#include "app/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <cstdio>

namespace {

constexpr int kLongHistoryLines = 100000;
constexpr int kMeasuredAppends = 2000;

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

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    MainWindow window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    window.core().history.setText(QString());
    const double empty = microsecondsPerAppend(window);

    QString longHistory;
    for (int i = 0; i < kLongHistoryLines; ++i)
        longHistory += QStringLiteral("\r\n第%1行：以前的信息|PC02|").arg(i);
    window.core().history.setText(longHistory);
    QCoreApplication::processEvents();
    const double full = microsecondsPerAppend(window);

    std::printf(
        "history growth: %.1f us per appended line on an empty history, %.1f us on %d lines "
        "(ratio %.2f)\n",
        empty, full, kLongHistoryLines, full / empty);
    return 0;
}
