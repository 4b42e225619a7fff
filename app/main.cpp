#include "app/main_window.h"
#include "platform/text_codec.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ombrel"));
    QApplication::setDesktopFileName(QStringLiteral("ombrel"));
    // The program lives in the tray: hiding its window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);

    if (!platform::textCodecAvailable()) {
        qCritical("ombrel: this Qt has no GB18030 codec; messages could not be read or sent.");
        return 1;
    }

    MainWindow window;
    if (!window.runStartupSequence())
        return 0;
    window.show();
    // First activation, once the event loop runs with the window up.
    QTimer::singleShot(0, &window, &MainWindow::onFirstActivation);
    return app.exec();
}
