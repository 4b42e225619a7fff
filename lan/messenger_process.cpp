#include "lan/messenger_process.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <unistd.h>

namespace platform {

bool messengerServiceAvailable()
{
    return !QStandardPaths::findExecutable(QStringLiteral("smbclient")).isEmpty();
}

namespace {

// smbclient reads and writes texts in its "unix charset"; the receiver shows its
// "dos charset". CP936 for both carries Chinese unchanged to a Chinese Windows.
const char* const kMessengerCodePage = "CP936";

// smbclient reads the message into a 1,600-byte buffer and stops at 1,598 bytes; a message
// cut there arrives shortened, or empty when the cut splits a character.
constexpr qsizetype kLongestMessageBytes = 1598;

// A receiver that never answers would otherwise keep the send going for smbclient's own
// 20-second time-outs.
constexpr int kTimeLimitMs = 10000;

std::optional<QByteArray> encodeForMessenger(const QString& text)
{
    QStringEncoder encoder(kMessengerCodePage);
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError())
        return std::nullopt;
    return bytes;
}

} // namespace

MessengerFit messengerMessageFit(const QString& message)
{
    const std::optional<QByteArray> bytes = encodeForMessenger(message);
    if (!bytes)
        return MessengerFit::UnsupportedCharacter;
    return bytes->size() > kLongestMessageBytes ? MessengerFit::TooLong : MessengerFit::Fits;
}

namespace {

// smbclient's command line as bytes: it reads the target's name in its "unix charset"
// (CP936), which QProcess cannot pass (it hands every argument over as UTF-8).
struct CommandLine
{
    QByteArray program;
    QByteArrayList arguments;
    std::vector<char*> argv; // into program and arguments, null-terminated
};

std::shared_ptr<CommandLine> commandLine(const QString& program, const QByteArrayList& arguments)
{
    auto line =
        std::make_shared<CommandLine>(CommandLine{QFile::encodeName(program), arguments, {}});
    line->argv.push_back(line->program.data());
    for (QByteArray& argument : line->arguments)
        line->argv.push_back(argument.data());
    line->argv.push_back(nullptr);
    return line;
}

} // namespace

void runMessengerSend(const QString& target, const QString& address, const QString& message,
                      QObject* context, MessengerRunEnded done)
{
    const QByteArray codePage(kMessengerCodePage);
    // The "--name=value" forms keep a target that starts with "-" from being read as an option.
    QByteArrayList arguments{"--message=" + encodeForMessenger(target).value_or(target.toUtf8())};
    if (!address.isEmpty())
        arguments << "--ip-address=" + address.toLatin1();
    arguments << "--no-pass"
              << "--option=unix charset=" + codePage << "--option=dos charset=" + codePage;
    const QString program = QStandardPaths::findExecutable(QStringLiteral("smbclient"));

    // The process object is the run: its children (the timer) and its connections go with it.
    auto* smbclient = new QProcess(context);
    smbclient->setProcessChannelMode(QProcess::MergedChannels);
    auto* timeLimit = new QTimer(smbclient);
    timeLimit->setSingleShot(true);
    // Set when the time limit kills smbclient: its `finished` then reads as a time-out.
    const auto timedOut = std::make_shared<bool>(false);
    const auto end = [smbclient, done](const MessengerRun& run) {
        smbclient->deleteLater();
        done(run);
    };

    QObject::connect(smbclient, &QProcess::started, smbclient, [smbclient, message] {
        smbclient->write(encodeForMessenger(message).value_or(QByteArray()));
        smbclient->closeWriteChannel();
    });
    QObject::connect(timeLimit, &QTimer::timeout, smbclient, [smbclient, timedOut] {
        *timedOut = true;
        smbclient->kill(); // finished follows
    });
    QObject::connect(
        smbclient, &QProcess::finished, smbclient,
        [smbclient, timeLimit, timedOut, end](int exitCode, QProcess::ExitStatus status) {
            timeLimit->stop();
            MessengerRun run;
            run.started = true;
            run.timedOut = *timedOut;
            run.exitedNormally = !run.timedOut && status == QProcess::NormalExit;
            run.exitCode = exitCode;
            run.output = QStringDecoder(kMessengerCodePage).decode(smbclient->readAll());
            end(run);
        });
    // The only error that ends a run without `finished`. Queued: it can come from inside start().
    QObject::connect(
        smbclient, &QProcess::errorOccurred, smbclient,
        [timeLimit, end](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart)
                return;
            timeLimit->stop();
            end(MessengerRun{});
        },
        Qt::QueuedConnection);

    timeLimit->start(kTimeLimitMs);
    if (program.isEmpty()) {
        // As QProcess reports a program it cannot start.
        smbclient->start(QStringLiteral("smbclient"), {});
        return;
    }
    // The child runs smbclient with the bytes above instead of QProcess's UTF-8 arguments;
    // only async-signal-safe calls here.
    const std::shared_ptr<CommandLine> line = commandLine(program, arguments);
    smbclient->setChildProcessModifier([line] {
        ::execv(line->program.constData(), line->argv.data());
        ::_exit(127);
    });
    smbclient->start(program, {});
}

MessengerFailure messengerFailureOf(const MessengerRun& run)
{
    if (!run.started)
        return MessengerFailure::NotInstalled;
    if (run.timedOut)
        return MessengerFailure::TimedOut;
    // smbclient's status words, as it prints them after "Error" or "cli_message returned".
    static const std::pair<const char*, MessengerFailure> kStatuses[] = {
        {"NT_STATUS_IO_TIMEOUT", MessengerFailure::TimedOut},
        {"NT_STATUS_CONNECTION_REFUSED", MessengerFailure::ConnectionRefused},
        {"NT_STATUS_HOST_UNREACHABLE", MessengerFailure::Unreachable},
        {"NT_STATUS_NETWORK_UNREACHABLE", MessengerFailure::Unreachable},
        {"NT_STATUS_NOT_FOUND", MessengerFailure::NameNotFound},
        {"NT_STATUS_BAD_NETWORK_NAME", MessengerFailure::NameNotFound},
        {"NT_STATUS_REQUEST_NOT_ACCEPTED", MessengerFailure::NoMessengerService},
        {"NT_STATUS_CONNECTION_DISCONNECTED", MessengerFailure::NoSmb1},
        {"NT_STATUS_CONNECTION_RESET", MessengerFailure::NoSmb1},
        {"NT_STATUS_INVALID_NETWORK_RESPONSE", MessengerFailure::NoSmb1},
    };
    for (const auto& [status, failure] : kStatuses) {
        if (run.output.contains(QLatin1String(status)))
            return failure;
    }
    return MessengerFailure::Other;
}

} // namespace platform
