#include "cli/command_line.h"

#include "cli/command_run.h"
#include "cli/request.h"
#include "cli/text_input.h"
#include "core/message_text.h"
#include "files/text_codec.h"
#include "session/running_copy.h"
#include "session/termination_signals.h"
#include "session/user_language.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <unistd.h>

namespace cli {

namespace {

using platform::inUserLanguage;

struct CommandSyntax
{
    const char* name;
    Command command;
};

const CommandSyntax kCommands[] = {
    {"send", Command::Send},
    {"broadcast", Command::Broadcast},
    {"list", Command::List},
};

// The command's usage, options and exit codes in the user's language.
QString helpOf(Command command)
{
    const QString options =
        inUserLanguage(QStringLiteral("\nOptions:\n"), QStringLiteral("\n选项：\n"));
    const QString messageOptions = inUserLanguage(
        QStringLiteral(
            "  --signature TEXT  Put TEXT after the message as its signature (default: none).\n"
            "  -q, --quiet       Print nothing when the message went out.\n"),
        QStringLiteral("  --signature 签名    把“签名”作为签名附在信息后面（默认没有签名）。\n"
                       "  -q, --quiet         信息发出后什么也不输出。\n"));
    const QString commonOptions = inUserLanguage(
        QStringLiteral("  --interface NAME  Use network interface NAME (e.g. eth0) as the LAN.\n"
                       "  -h, --help        Print this text and exit.\n"),
        QStringLiteral("  --interface 接口名  把网络接口“接口名”（例如 eth0）当作局域网。\n"
                       "  -h, --help          显示本说明并退出。\n"));
    const QString exitStatus =
        inUserLanguage(QStringLiteral("\nExit status:\n"), QStringLiteral("\n退出状态：\n"));
    const QString wrongUsage =
        inUserLanguage(QStringLiteral("  2  wrong usage\n"), QStringLiteral("  2  用法错误\n"));
    switch (command) {
    case Command::Send:
        return inUserLanguage(
                   QStringLiteral(
                       "Usage: ombrel send [options] [--file PATH]... NAME [TEXT...]\n"
                       "Sends TEXT to the computer NAME as one message, as the window's send "
                       "button does,\n"
                       "and prints the program's notice or error line. NAME is looked up as the "
                       "window looks\n"
                       "it up (name services, else mDNS or NetBIOS on the LAN, else the nicks\n"
                       "IP Messenger users answer with). Without TEXT, or with TEXT\n"
                       "\"-\", the text is read from standard input; its last line break is not "
                       "sent.\n"
                       "Options come before NAME; every word after NAME is part of the text.\n"),
                   QStringLiteral("用法：ombrel send [选项] [--file 路径]... 名称 [信息...]\n"
                                  "把信息作为一条消息发送给计算机“名称”，与窗口的“发送信息”相同，"
                                  "并输出程序的提示行或错误行。\n"
                                  "名称的查找方式与窗口相同（名称服务，否则在局域网上用 mDNS 或 "
                                  "NetBIOS 询问，再否则按IP Messenger用户回答的昵称）。\n"
                                  "没有信息或信息为“-”时从标准输入读取信息，最后一个换行不发送。\n"
                                  "选项要写在名称之前；名称后面的每个词都属于信息。\n")) +
               options + messageOptions +
               inUserLanguage(
                   QStringLiteral(
                       "  --file PATH       Offer the file or folder PATH with the message (may be "
                       "given\n"
                       "                    several times; IP Messenger users only). The command "
                       "stays\n"
                       "                    until the computer has fetched each one, or its offer "
                       "ended.\n"),
                   QStringLiteral(
                       "  --file 路径         随信息提供文件或文件夹“路径”（可以写多次；只有"
                       "IP Messenger用户能接收）。命令等到对方取走每一个文件，或提供结束"
                       "后才结束。\n")) +
               commonOptions + exitStatus +
               inUserLanguage(
                   QStringLiteral(
                       "  0  sent (to an IP Messenger user: confirmed by a receipt; with "
                       "--file: every\n"
                       "     file fetched whole)\n"
                       "  1  not sent: unknown name, no computer at its address, empty "
                       "or too long\n"
                       "     text, a NUL byte in it, refused by the computer, no "
                       "network; no receipt;\n"
                       "     a file not fetched\n"),
                   QStringLiteral(
                       "  0  已发送（发给IP Messenger用户时已收到回执；带 --file 时每个"
                       "文件都已被完整取走）\n"
                       "  1  未发送：找不到名称、该地址上没有计算机、信息为空或太长、"
                       "信息中有空字符、对方拒绝、没有网络；没有回执；有文件没有被取走\n")) +
               wrongUsage;
    case Command::Broadcast:
        return inUserLanguage(
                   QStringLiteral("Usage: ombrel broadcast [options] [TEXT...]\n"
                                  "Scans the LAN as the window's refresh does and sends TEXT to "
                                  "every computer found,\n"
                                  "then prints the broadcast notice, and the computers that "
                                  "refused it, if any.\n"
                                  "Without TEXT, or with TEXT \"-\", the text is read from "
                                  "standard input; its last line\n"
                                  "break is not sent. Options come before the text.\n"),
                   QStringLiteral(
                       "用法：ombrel broadcast [选项] [信息...]\n"
                       "像窗口的“刷新网上邻居”一样扫描局域网，把信息发送给找到的每台计算机，"
                       "然后输出广播的提示行，以及拒绝接收的计算机（如果有的话）。\n"
                       "没有信息或信息为“-”时从标准输入读取信息，最后一个换行不发送。"
                       "选项要写在信息之前。\n")) +
               options + messageOptions + commonOptions + exitStatus +
               inUserLanguage(
                   QStringLiteral(
                       "  0  sent to every computer found\n"
                       "  1  not sent: empty or too long text, a NUL byte in it, no network; or "
                       "refused\n"
                       "     by some of the computers found (named on standard error)\n"),
                   QStringLiteral("  0  已发送给找到的每台计算机\n"
                                  "  1  未发送：信息为空或太长、信息中有空字符、没有网络；"
                                  "或者找到的计算机中有的拒绝了（在标准错误中列出）\n")) +
               wrongUsage;
    case Command::List:
        return inUserLanguage(
                   QStringLiteral("Usage: ombrel list [options]\n"
                                  "Scans the LAN as the window's refresh does and prints the "
                                  "computers found, one\n"
                                  "\"NAME ADDRESS\" a line, in the order of their addresses.\n"),
                   QStringLiteral(
                       "用法：ombrel list [选项]\n"
                       "像窗口的“刷新网上邻居”一样扫描局域网，按地址顺序输出找到的计算机，"
                       "每行一台：“名称 地址”。\n")) +
               options +
               inUserLanguage(
                   QStringLiteral("  --names-only      Print the names alone.\n"
                                  "  --receivers       Add a third word to each line: what "
                                  "receives messages there:\n"
                                  "                    ombrel (this program), ipmsg (IP "
                                  "Messenger, FeiQ, iptux) or\n"
                                  "                    ping-only (it answered the scan only).\n"),
                   QStringLiteral("  --names-only        只输出名称。\n"
                                  "  --receivers         每行再加一个词，说明那里用什么接收信息："
                                  "ombrel（本程序）、ipmsg（IP Messenger、飞秋、iptux等）"
                                  "或 ping-only（只回应了扫描）。\n")) +
               commonOptions + exitStatus +
               inUserLanguage(
                   QStringLiteral("  0  listed (this computer at least)\n"
                                  "  1  the LAN could not be scanned, or only in part: no network, "
                                  "no ping allowed\n"),
                   QStringLiteral(
                       "  0  已列出（至少有本机）\n"
                       "  1  无法扫描局域网，或只扫描了一部分：没有网络、不允许 ping\n")) +
               wrongUsage;
    }
    return {};
}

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
    const QCommandLineOption file(QStringLiteral("file"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption namesOnly(QStringLiteral("names-only"), QString());
    const QCommandLineOption receivers(QStringLiteral("receivers"), QString());
    const QCommandLineOption interface(QStringLiteral("interface"), QString(),
                                       QStringLiteral("NAME"));
    parser.addOption(help);
    parser.addOption(interface);
    if (syntax.command == Command::List) {
        parser.addOption(namesOnly);
        parser.addOption(receivers);
    } else {
        parser.addOption(signature);
        parser.addOption(quiet);
        if (syntax.command == Command::Send)
            parser.addOption(file);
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
            error.text = inUserLanguage(QStringLiteral("Missing the computer's NAME."),
                                        QStringLiteral("缺少计算机的名称。"));
            return std::nullopt;
        }
        request.target = words.takeFirst();
        break;
    case Command::Broadcast:
        break;
    case Command::List:
        if (!words.isEmpty()) {
            error.text = inUserLanguage(QStringLiteral("Unexpected argument '%1'."),
                                        QStringLiteral("多余的参数“%1”。"))
                             .arg(words.constFirst());
            return std::nullopt;
        }
        request.namesOnly = parser.isSet(namesOnly);
        request.receivers = parser.isSet(receivers);
        if (request.namesOnly && request.receivers) {
            error.text = inUserLanguage(
                QStringLiteral("--names-only and --receivers cannot be used together."),
                QStringLiteral("--names-only 和 --receivers 不能同时使用。"));
            return std::nullopt;
        }
        return request;
    }
    request.signature = withCrLfLineBreaks(parser.value(signature));
    request.quiet = parser.isSet(quiet);
    // The words after the name, else standard input, read once the arguments are known good.
    // Named here, served by whichever program runs the send: it needs the whole path.
    if (syntax.command == Command::Send) {
        for (const QString& path : parser.values(file))
            request.files << QFileInfo(path).absoluteFilePath();
    }
    // Files may go without a text: standard input is read only when "-" asks for it.
    request.textFromInput =
        words == QStringList{QStringLiteral("-")} || (words.isEmpty() && request.files.isEmpty());
    if (!request.textFromInput)
        request.text = withCrLfLineBreaks(words.join(u' '));
    return request;
}

} // namespace

QString commandsHelp()
{
    return inUserLanguage(
        QStringLiteral(
            "\n"
            "Commands (each prints its own usage with --help):\n"
            "  send NAME [TEXT...]  Send TEXT to the computer NAME.\n"
            "  broadcast [TEXT...]  Scan the LAN and send TEXT to every computer found.\n"
            "  list                 Scan the LAN and print the computers found.\n"),
        QStringLiteral("\n"
                       "命令（用 --help 显示各自的用法）：\n"
                       "  send 名称 [信息...]  把信息发送给计算机“名称”。\n"
                       "  broadcast [信息...]  扫描局域网，把信息发送给找到的每台计算机。\n"
                       "  list                 扫描局域网，列出找到的计算机。\n"));
}

bool isCommand(int argc, char* argv[])
{
    return argc > 1 && syntaxOf(argv[1]);
}

int runCommand(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ombrel"));
    // The parser's own errors in the user's language too.
    platform::installQtTranslations(app);
    // A command stopped (Ctrl+C) did not do what it was asked, and says goodbye to the IP
    // Messenger users it asked who is there.
    platform::quitOnTerminationSignals(app, 1);
    const CommandSyntax& syntax = *syntaxOf(argv[1]);

    UsageError error;
    std::optional<Request> request = readRequest(syntax, app.arguments(), error);
    if (!request) {
        if (error.text.isEmpty()) {
            std::fputs(qUtf8Printable(helpOf(syntax.command)), stdout);
            return 0;
        }
        const QString tryHelp =
            inUserLanguage(QStringLiteral("Try 'ombrel %1 --help' for the options."),
                           QStringLiteral("可用的选项请看“ombrel %1 --help”。"))
                .arg(QLatin1String(syntax.name));
        std::fprintf(stderr, "ombrel %s: %s\n%s\n", syntax.name, qUtf8Printable(error.text),
                     qUtf8Printable(tryHelp));
        return 2;
    }
    if (!platform::textCodecAvailable()) {
        std::fprintf(
            stderr, "ombrel: %s\n",
            qUtf8Printable(inUserLanguage(
                QStringLiteral("this Qt has no GB18030 codec; messages could not be sent."),
                QStringLiteral("这个Qt没有GB18030编码转换器，无法发送信息。"))));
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
    const auto print = [](const QString& line, bool error) {
        std::FILE* stream = error ? stderr : stdout;
        std::fputs(qUtf8Printable(line + u'\n'), stream);
        std::fflush(stream);
    };
    // The command runs in the window of this user where one runs: it holds the ports, so it
    // hears the receipts of IP Messenger users and knows who announced himself. A command
    // for another network interface runs here.
    std::unique_ptr<Core> core;
    std::unique_ptr<CommandRun> run;
    const auto runHere = [&] {
        core = std::make_unique<Core>();
        run = std::make_unique<CommandRun>(
            *request, *core,
            CommandOutput{print, [](int status) { QCoreApplication::exit(status); }});
        core->useInterface(request->interfaceName);
        core->startSendingOnly();
        run->start();
    };
    if (!request->interfaceName.isEmpty()) {
        QMetaObject::invokeMethod(&app, runHere, Qt::QueuedConnection);
        return app.exec();
    }
    platform::RunningCopy::askToRun(
        Core::kInstanceName, toJson(*request), &app, print,
        [&runHere, print](std::optional<int> status) {
            if (!status)
                return runHere();
            if (*status < 0) {
                print(inUserLanguage(QStringLiteral("ombrel: the program's window ended before "
                                                    "the command did; what became of it is not "
                                                    "known."),
                                     QStringLiteral("ombrel：本程序的窗口在命令完成之前退出了，"
                                                    "不知道命令的结果。")),
                      true);
                return QCoreApplication::exit(1);
            }
            QCoreApplication::exit(*status);
        });
    return app.exec();
}

} // namespace cli
