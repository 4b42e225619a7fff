#include "app/main_window.h"
#include "app/qt_texts.h"
#include "platform/text_codec.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// The options are read before anything else, with no window system yet: --help and
// --version work anywhere and neither scans, takes the lock nor writes the log-on entry.
// Gives the exit status when the program must end here.
std::optional<int> readCommandLine(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Ombrel: instant messages between the computers of one local network."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Print this text and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Print the version and exit."));
    parser.addOption(help);
    parser.addOption(version);

    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? QStringLiteral("Unexpected argument '%1'.")
                                        .arg(parser.positionalArguments().constFirst())
                                  : parser.errorText();
        std::fprintf(stderr, "ombrel: %s\nTry 'ombrel --help' for the options.\n",
                     qUtf8Printable(error));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("ombrel %s\n", OMBREL_VERSION);
        return 0;
    }
    return std::nullopt;
}

// Qt aborts with a core dump when it finds no display; say why in one line instead.
// Platforms other than X11 and Wayland (offscreen, vnc, linuxfb) need no desktop session.
bool displayAvailable()
{
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QStringList platforms =
        qEnvironmentVariable("QT_QPA_PLATFORM").split(u';', Qt::SkipEmptyParts);
    return std::any_of(platforms.cbegin(), platforms.cend(), [](const QString& platform) {
        return !platform.startsWith(QLatin1String("xcb")) &&
               !platform.startsWith(QLatin1String("wayland"));
    });
}

} // namespace

int main(int argc, char* argv[])
{
    if (const std::optional<int> status = readCommandLine(argc, argv))
        return *status;
    if (!displayAvailable()) {
        std::fputs("ombrel: no desktop display: neither DISPLAY nor WAYLAND_DISPLAY is set; "
                   "start Ombrel from a desktop session\n",
                   stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ombrel"));
    QApplication::setDesktopFileName(QStringLiteral("ombrel"));
    // The program lives in the tray: hiding its window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtTranslations(app);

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
