#include "cli/command_line.h"

#include "cli/command_run.h"
#include "cli/request.h"
#include "cli/text_input.h"
#include "core/message_text.h"
#include "files/text_codec.h"
#include "session/user_language.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <unistd.h>

namespace cli {

namespace {

using platform::inUserLanguage;

const char kExitStatusHelp[] = "\n"
                               "Exit status:\n"
                               "  0  sent (or listed)\n"
                               "  1  not sent: unknown name, empty or too long text, refused,\n"
                               "     no network\n"
                               "  2  wrong usage\n";

struct CommandSyntax
{
    const char* name;
    Command command;
    const char* help;
};

const CommandSyntax kCommands[] = {
    {"send", Command::Send,
     "Usage: ombrel send [options] NAME [TEXT...]\n"
     "Sends TEXT to the computer NAME as one message, as the window's send button does,\n"
     "and prints the program's notice or error line. NAME is looked up as the window looks\n"
     "it up (name services, else mDNS or NetBIOS on the LAN). Without TEXT, or with TEXT\n"
     "\"-\", the text is read from standard input; its last line break is not sent.\n"
     "Options come before NAME; every word after NAME is part of the text.\n"
     "\n"
     "Options:\n"
     "  --signature TEXT  Put TEXT after the message as its signature (default: none).\n"
     "  -q, --quiet       Print nothing when the message went out.\n"
     "  --interface NAME  Use network interface NAME (e.g. eth0) as the LAN.\n"
     "  -h, --help        Print this text and exit.\n"},
    {"broadcast", Command::Broadcast,
     "Usage: ombrel broadcast [options] [TEXT...]\n"
     "Scans the LAN as the window's refresh does and sends TEXT to every computer found,\n"
     "then prints the broadcast notice, and the computers that refused it, if any.\n"
     "Without TEXT, or with TEXT \"-\", the text is read from standard input; its last line\n"
     "break is not sent. Options come before the text.\n"
     "\n"
     "Options:\n"
     "  --signature TEXT  Put TEXT after the message as its signature (default: none).\n"
     "  -q, --quiet       Print nothing when the message went out.\n"
     "  --interface NAME  Use network interface NAME (e.g. eth0) as the LAN.\n"
     "  -h, --help        Print this text and exit.\n"},
    {"list", Command::List,
     "Usage: ombrel list [options]\n"
     "Scans the LAN as the window's refresh does and prints the computers found, one\n"
     "\"NAME ADDRESS\" a line, in the order of their addresses.\n"
     "\n"
     "Options:\n"
     "  --names-only      Print the names alone.\n"
     "  --interface NAME  Use network interface NAME (e.g. eth0) as the LAN.\n"
     "  -h, --help        Print this text and exit.\n"},
};

const CommandSyntax* syntaxOf(const char* word)
{
    for (const CommandSyntax& syntax : kCommands) {
        if (std::strcmp(word, syntax.name) == 0)
            return &syntax;
    }
    return nullptr;
}

// Why standard input gave no text to send; "" when it gave one.
QString inputProblem(const TextInput& input)
{
    switch (input.status) {
    case TextInput::Status::Read:
        return {};
    case TextInput::Status::TooLong:
        return inUserLanguage(
            QStringLiteral("the text on standard input is longer than one message can carry "
                           "(%1 bytes); nothing was sent. Shorten it, or send it in parts.")
                .arg(kMaxMessageBytes),
            QStringLiteral("标准输入中的文字超过了一条信息最多能带的%1字节，未发送！"
                           "请缩短信息，或分几次发送。")
                .arg(kMaxMessageBytes));
    case TextInput::Status::HasNul:
        return inUserLanguage(
            QStringLiteral("the text on standard input holds a NUL byte, which no message "
                           "can carry; nothing was sent."),
            QStringLiteral("标准输入中的文字含有空字符（字节0），信息中不能带它，未发送！"));
    case TextInput::Status::Unreadable:
        return inUserLanguage(QStringLiteral("cannot read standard input (%1); nothing was sent."),
                              QStringLiteral("无法读取标准输入（%1），未发送！"))
            .arg(QString::fromLocal8Bit(std::strerror(input.error)));
    }
    return {};
}

struct UsageError
{
    QString text;
};

// The request the arguments make, or why they make none. std::nullopt for --help.
std::optional<Request> readRequest(const CommandSyntax& syntax, QStringList arguments,
                                   UsageError& error)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // A text may hold words that look like options ("-5 度").
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption signature(QStringLiteral("signature"), QString(),
                                       QStringLiteral("TEXT"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, QString());
    const QCommandLineOption namesOnly(QStringLiteral("names-only"), QString());
    const QCommandLineOption interface(QStringLiteral("interface"), QString(),
                                       QStringLiteral("NAME"));
    parser.addOption(help);
    parser.addOption(interface);
    if (syntax.command == Command::List) {
        parser.addOption(namesOnly);
    } else {
        parser.addOption(signature);
        parser.addOption(quiet);
    }
    // The command's own name stands where the parser expects the program's.
    arguments.removeFirst();
    if (!parser.parse(arguments)) {
        error.text = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(help))
        return std::nullopt;

    Request request;
    request.command = syntax.command;
    request.interfaceName = parser.value(interface);
    QStringList words = parser.positionalArguments();
    switch (syntax.command) {
    case Command::Send:
        if (words.isEmpty()) {
            error.text = QStringLiteral("Missing the computer's NAME.");
            return std::nullopt;
        }
        request.target = words.takeFirst();
        break;
    case Command::Broadcast:
        break;
    case Command::List:
        if (!words.isEmpty()) {
            error.text = QStringLiteral("Unexpected argument '%1'.").arg(words.constFirst());
            return std::nullopt;
        }
        request.namesOnly = parser.isSet(namesOnly);
        return request;
    }
    request.signature = withCrLfLineBreaks(parser.value(signature));
    request.quiet = parser.isSet(quiet);
    // The words after the name, else standard input, read once the arguments are known good.
    request.textFromInput = words.isEmpty() || words == QStringList{QStringLiteral("-")};
    if (!request.textFromInput)
        request.text = withCrLfLineBreaks(words.join(u' '));
    return request;
}

} // namespace

bool isCommand(int argc, char* argv[])
{
    return argc > 1 && syntaxOf(argv[1]);
}

int runCommand(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrel"));
    const CommandSyntax& syntax = *syntaxOf(argv[1]);

    UsageError error;
    std::optional<Request> request = readRequest(syntax, app.arguments(), error);
    if (!request) {
        if (error.text.isEmpty()) {
            std::fputs(syntax.help, stdout);
            std::fputs(kExitStatusHelp, stdout);
            return 0;
        }
        std::fprintf(stderr, "ombrel %s: %s\nTry 'ombrel %s --help' for the options.\n",
                     syntax.name, qUtf8Printable(error.text), syntax.name);
        return 2;
    }
    if (!platform::textCodecAvailable()) {
        std::fputs("ombrel: this Qt has no GB18030 codec; messages could not be sent.\n", stderr);
        return 1;
    }
    if (request->textFromInput) {
        const TextInput input = readTextInput(STDIN_FILENO);
        const QString problem = inputProblem(input);
        if (!problem.isEmpty()) {
            std::fprintf(stderr, "ombrel %s: %s\n", syntax.name, qUtf8Printable(problem));
            return 1;
        }
        request->text = input.text;
    }
    CommandRun run(*request);
    // In the event loop, which its end leaves.
    QMetaObject::invokeMethod(&run, &CommandRun::start, Qt::QueuedConnection);
    return app.exec();
}

} // namespace cli
