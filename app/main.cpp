#include "app/main_window.h"
#include "cli/command_line.h"
#include "files/text_codec.h"
#include "session/font_configuration.h"
#include "session/termination_signals.h"
#include "session/user_language.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace {

using platform::inUserLanguage;

// The switches QGuiApplication and QApplication document (the X11 ones included), hidden
// from --help.
QList<QCommandLineOption> qtSwitches()
{
    QList<QCommandLineOption> options;
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qmljsdebugger", "qwindowgeometry", "qwindowicon", "qwindowtitle",
                             "session", "display", "geometry", "style", "stylesheet"})
        options.append(
            QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : {"reverse", "widgetcount"})
        options.append(QCommandLineOption(QString::fromLatin1(name)));
    for (QCommandLineOption& option : options)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return options;
}

// The options are read before anything else, with no window system yet: --help and
// --version work anywhere and neither scans, takes the lock nor writes the log-on entry.
struct CommandLine
{
    std::optional<int> exitStatus; // the program must end here with this status
    QString interfaceName;
    bool autostart = false;
};

// The program's options and Qt's own switches.
struct OptionParser
{
    OptionParser();

    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  inUserLanguage(QStringLiteral("Print this text and exit."),
                                                 QStringLiteral("显示本说明并退出。"))};
    const QCommandLineOption version{QStringLiteral("version"),
                                     inUserLanguage(QStringLiteral("Print the version and exit."),
                                                    QStringLiteral("显示版本号并退出。"))};
    const QCommandLineOption interface {
        QStringLiteral("interface"),
            inUserLanguage(QStringLiteral("Find computers on network interface <name> (e.g. eth0), "
                                          "not on the default route's."),
                           QStringLiteral("在网络接口<name>（例如eth0）上查找计算机，"
                                          "而不是默认路由所在的接口。")),
            QStringLiteral("name")
    };
    const QCommandLineOption autostart{
        QStringLiteral("autostart"),
        inUserLanguage(QStringLiteral("Register to start at log-on even when run from a build "
                                      "tree (an installed copy always does)."),
                       QStringLiteral("即使从编译目录运行，也登记为登录时自动运行"
                                      "（安装的程序每次启动都会登记）。"))};
};

OptionParser::OptionParser()
{
    parser.setApplicationDescription(inUserLanguage(
        QStringLiteral("Ombrel: instant messages between the computers of one local network."),
        QStringLiteral("Ombrel：在同一局域网的计算机之间收发即时信息。")));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(interface);
    parser.addOption(autostart);
    // Qt's own switches are left to QApplication; single-dash words such as -platform are
    // whole option names, as Qt reads them.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const QCommandLineOption& qtOption : qtSwitches())
        parser.addOption(qtOption);
}

CommandLine readCommandLine(int argc, char* argv[])
{
    {
        // A start with nothing to print needs no application object (which Qt's words in the
        // user's language do): the window comes up a little sooner.
        QStringList arguments;
        for (int i = 0; i < argc; ++i)
            arguments.append(QString::fromLocal8Bit(argv[i]));
        OptionParser options;
        QCommandLineParser& parser = options.parser;
        if (parser.parse(arguments) && parser.positionalArguments().isEmpty() &&
            !parser.isSet(options.help) && !parser.isSet(options.version))
            return {std::nullopt, parser.value(options.interface), parser.isSet(options.autostart)};
    }
    QCoreApplication app(argc, argv);
    platform::installQtTranslations(app);
    OptionParser options;
    QCommandLineParser& parser = options.parser;
    const QCommandLineOption& help = options.help;
    const QCommandLineOption& version = options.version;
    const QCommandLineOption& interface = options.interface;

    if (!parser.parse(app.arguments()) || !parser.positionalArguments().isEmpty()) {
        const QString error = parser.errorText().isEmpty()
                                  ? inUserLanguage(QStringLiteral("Unexpected argument '%1'."),
                                                   QStringLiteral("多余的参数“%1”。"))
                                        .arg(parser.positionalArguments().constFirst())
                                  : parser.errorText();
        std::fprintf(
            stderr, "ombrel: %s\n%s\n", qUtf8Printable(error),
            qUtf8Printable(inUserLanguage(QStringLiteral("Try 'ombrel --help' for the options."),
                                          QStringLiteral("可用的选项请看“ombrel --help”。"))));
        return {2, {}};
    }
    if (parser.isSet(help)) {
        std::fputs(qUtf8Printable(parser.helpText() + cli::commandsHelp()), stdout);
        return {0, {}};
    }
    if (parser.isSet(version)) {
        std::printf("ombrel %s\n", OMBREL_VERSION);
        return {0, {}};
    }
    return {std::nullopt, parser.value(interface), parser.isSet(options.autostart)};
}

// Qt ends with abort() and a core dump when no platform plugin opens a display. While
// QApplication starts, Qt's messages are held back: if it fails, the user reads one line
// that says why; if it starts, they are passed on as they came.
struct HeldMessage
{
    QtMsgType type;
    QByteArray category;
    QString text;
};
QList<HeldMessage> heldMessages;

QString noDisplayLine()
{
    QStringList displays;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            displays << QStringLiteral("%1=%2").arg(QLatin1String(name),
                                                    qEnvironmentVariable(name));
    }
    if (displays.isEmpty())
        return QStringLiteral("ombrel: no desktop display: neither DISPLAY nor WAYLAND_DISPLAY is "
                              "set; start Ombrel from a desktop session\n");
    // Qt's first word of trouble names the cause ("could not connect to display :99").
    const QString reason = heldMessages.isEmpty() ? QStringLiteral("no display answers")
                                                  : heldMessages.constFirst().text;
    return QStringLiteral("ombrel: cannot open the desktop display (%1): %2\n")
        .arg(displays.join(u' '), reason);
}

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg) {
        std::fputs(qUtf8Printable(noDisplayLine()), stderr);
        // Nothing to clean up yet: no lock, no entry, no window.
        std::_Exit(1);
    }
    heldMessages.append({type, context.category, text});
}

std::unique_ptr<QApplication> openDisplay(int& argc, char* argv[])
{
    const QtMessageHandler passOn = qInstallMessageHandler(holdMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(passOn);
    for (const HeldMessage& message : std::exchange(heldMessages, {}))
        passOn(message.type, QMessageLogContext(nullptr, 0, nullptr, message.category.constData()),
               message.text);
    return app;
}

} // namespace

int main(int argc, char* argv[])
{
    // `ombrel send|broadcast|list`: the command line, before anything of the window exists.
    if (cli::isCommand(argc, argv))
        return cli::runCommand(argc, argv);
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.exitStatus)
        return *commandLine.exitStatus;
    platform::startReadingFontConfiguration();
    const std::unique_ptr<QApplication> app = openDisplay(argc, argv);
    const platform::FontListing fontListing;
    QApplication::setApplicationName(QStringLiteral("ombrel"));
    QApplication::setDesktopFileName(QStringLiteral("ombrel"));
    // The program lives in the tray: hiding its window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::quitOnTerminationSignals(*app);
    platform::installQtTranslations(*app);

    if (!platform::textCodecAvailable()) {
        qCritical("ombrel: this Qt has no GB18030 codec; messages could not be read or sent.");
        return 1;
    }

    auto window = std::make_unique<MainWindow>();
    window->core().useInterface(commandLine.interfaceName);
    if (commandLine.autostart)
        window->core().requestAutostart();
    if (!window->runStartupSequence()) {
        // A second start: the running copy's answer and the box run in the event loop, which
        // needs nothing of this window (nor the session bus it would join).
        window.reset();
        return app->exec();
    }
    window->activateOncePainted();
    return app->exec();
}
