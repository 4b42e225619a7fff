#include "app/lifecycle.h"
#include "app/main_window.h"
#include "platform/text_codec.h"

#include <QApplication>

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
    if (!runStartupSequence(window))
        return 0;
    window.show();
    return app.exec();
}
