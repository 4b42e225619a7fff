// The computer list refresh as the user starts it: a click on the refresh button, timed
// until the "finished" notice is in the history. Run inside one computer of a LAN
// (bench/scan.py does). Prints one line per run: milliseconds, then the names found.
#include "app/history_view.h"
#include "app/main_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <cstdio>

namespace {

const QString kFinished = QStringLiteral("★★★计算机列表刷新完毕。★★★");

// Every run starts with the address cache as cold as for a first scan.
void forgetNeighbours()
{
    QProcess::execute(QStringLiteral("ip"),
                      {QStringLiteral("neigh"), QStringLiteral("flush"), QStringLiteral("all")});
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    MainWindow window;
    if (!window.runStartupSequence())
        return 1;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;

    for (int run = 0; run < runs; ++run) {
        forgetNeighbours();
        QElapsedTimer clock;
        qint64 finishedAt = -1;
        const auto connection =
            QObject::connect(&window.core().history, &History::textAppended, [&] {
                if (finishedAt < 0 && window.core().history.text().endsWith(kFinished))
                    finishedAt = clock.nsecsElapsed();
            });
        clock.start();
        QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("按钮刷新计算机列表")),
                          Qt::LeftButton);
        QObject::disconnect(connection);
        if (finishedAt < 0) {
            std::fprintf(stderr, "the refresh did not finish\n");
            return 1;
        }
        std::printf("%.1f %s\n", double(finishedAt) / 1e6,
                    qPrintable(window.computerNames().join(u' ')));
        std::fflush(stdout);
    }
    return 0;
}
