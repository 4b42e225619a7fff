// The IP Messenger link alone, in one computer of a test's LAN, driven by JSON lines on stdin
// and telling everything it reports as JSON lines on stdout:
//   {"cmd": "open", "host": NAME, "user": NICK, "address": A, "broadcast": B, "sendingOnly": false}
//   {"cmd": "send", "to": ADDRESS, "name": NAME, "text": TEXT, "attachments": [PATH...]}
//                                                               -> {"event": "sent", "id", "outcome", "reason"}
//   {"cmd": "bounds", "stallMs": MS, "lifetimeMs": MS}          the file server's (tests shorten them)
//   {"cmd": "setLocal", ...as open}
//   {"cmd": "fetch", "from": A, "offer": N, "file": ID, "name": NAME, "size": S, "folder": DIR, "isFolder": B,
//    "silenceMs": MS, "tag": T}   -> fetchProgress {tag, received, size}, then fetched {tag, path,
//    seconds} or fetchFailed {tag, reason}
//   {"cmd": "cancelFetch", "tag": T}                           -> fetchCancelled {tag}, once it returned
//   {"cmd": "quit"}                                             -> the link closes (BR_EXIT), then {"event": "closed"}
// Events: peerAnnounced / peerLeft {link, address, name, hostName, group}, messageReceived
// {from, name, hostName, kind, text, offer, files: [{id, name, size, folder}]}, sendReported {id, outcome}, portProblem {port, error,
// holder, tcp}, portOpened {port}, tcpPortOpened {port}, losses {senders: [[address, count, over]], dropped},
// fileSendReported {send, to, path, outcome: fetched|brokenOff|ended, reason}.
#include "links/ipmsg/ipmsg_link.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

namespace {

// Started once at the top of main(), before the link exists; tell() stamps every line with the
// milliseconds since then, so a test can measure the time between events.
QElapsedTimer started;

void tell(QJsonObject line)
{
    // The object is taken by value, so the stamp goes into this copy.
    line.insert(QStringLiteral("ms"), started.elapsed());
    // Compact JSON holds no line breaks, as those within strings are escaped, so one event is
    // exactly one line.
    std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
    // Into a pipe, stdout is buffered in blocks; without the flush the test would wait for an
    // event that is still held here.
    std::fflush(stdout);
}

QString outcomeName(links::SendOutcome outcome)
{
    // There is no default, so a compiler can warn when an outcome is added without a name. The
    // empty string at the end is for a value outside the enum.
    switch (outcome) {
    case links::SendOutcome::Sent:
        return QStringLiteral("sent");
    case links::SendOutcome::Delivered:
        return QStringLiteral("delivered");
    case links::SendOutcome::Refused:
        return QStringLiteral("refused");
    case links::SendOutcome::Unrefused:
        return QStringLiteral("unrefused");
    case links::SendOutcome::NoReceipt:
        return QStringLiteral("noReceipt");
    case links::SendOutcome::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

QJsonObject peerObject(const char* event, const links::Peer& peer)
{
    return {{"event", event},
            {"link", peer.link == links::LinkKind::Ombrel ? "ombrel" : "ipmsg"},
            {"address", peer.address},
            {"name", peer.name},
            {"hostName", peer.hostName},
            {"group", peer.group}};
}

links::LocalIdentity identityOf(const QJsonObject& request)
{
    // Filled by position: host, user, address, broadcast. A key the request lacks becomes an empty
    // string.
    return {request.value("host").toString(), request.value("user").toString(),
            request.value("address").toString(), request.value("broadcast").toString()};
}

QJsonArray filesArray(const QList<links::OfferedFile>& files)
{
    QJsonArray array;
    // JSON values in Qt take signed 64-bit integers, hence the casts of id and size.
    for (const links::OfferedFile& file : files)
        array.append(QJsonObject{{"id", qint64(file.id)},
                                 {"name", file.name},
                                 {"size", qint64(file.size)},
                                 {"folder", file.folder}});
    return array;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // Before the link and its signals, since tell() reads this clock for every line.
    started.start();
    links::ipmsg::IpmsgLink link;
    QObject::connect(&link, &links::Link::peerAnnounced,
                     [](const links::Peer& peer) { tell(peerObject("peerAnnounced", peer)); });
    QObject::connect(&link, &links::Link::peerLeft,
                     [](const links::Peer& peer) { tell(peerObject("peerLeft", peer)); });
    QObject::connect(&link, &links::Link::messageReceived, [](const links::Message& message) {
        tell({{"event", "messageReceived"},
              {"from", message.sender.address},
              {"name", message.sender.name},
              {"hostName", message.sender.hostName},
              {"kind", message.kind == links::MessageKind::Broadcast ? "broadcast" : "direct"},
              {"text", message.text},
              {"offer", qint64(message.offerNumber)},
              {"files", filesArray(message.files)}});
    });
    QObject::connect(&link, &links::Link::sendReported, [](const links::SendReport& report) {
        tell({{"event", "sendReported"},
              {"id", qint64(report.id)},
              {"to", report.to.address},
              {"outcome", outcomeName(report.outcome)}});
    });
    QObject::connect(&link, &links::Link::portProblem, [](const links::PortProblem& problem) {
        tell({{"event", "portProblem"},
              {"port", problem.port},
              {"error", problem.error},
              {"holder", problem.holderProgram},
              {"holderProcessId", problem.holderProcessId},
              {"tcp", problem.tcp}});
    });
    QObject::connect(&link, &links::Link::tcpPortOpened, [](quint16 port) {
        tell({{"event", "tcpPortOpened"}, {"port", port}});
    });
    QObject::connect(&link, &links::Link::fileSendReported,
                     [](const links::FileSendReport& report) {
                         using Outcome = links::FileSendReport::Outcome;
                         // Any outcome other than Fetched and BrokenOff is told as "ended".
                         tell({{"event", "fileSendReported"},
                               {"send", qint64(report.send)},
                               {"to", report.to.address},
                               {"path", report.path},
                               {"outcome", report.outcome == Outcome::Fetched     ? "fetched"
                                           : report.outcome == Outcome::BrokenOff ? "brokenOff"
                                                                                  : "ended"},
                               {"reason", report.reason}});
                     });
    QObject::connect(&link, &links::Link::portOpened, [](quint16 port) {
        tell({{"event", "portOpened"}, {"port", port}});
    });
    QObject::connect(&link, &links::Link::lossesReported, [](const links::LossReport& report) {
        QJsonArray senders;
        // Each sender becomes an array whose places have a meaning: address, count, over.
        for (const links::LossReport::Sender& sender : report.senders)
            senders.append(QJsonArray{sender.address, sender.count, sender.over});
        tell({{"event", "losses"}, {"senders", senders}, {"dropped", report.dropped}});
    });

    QSocketNotifier input(0, QSocketNotifier::Read);
    // The fetches still running, by their tags.
    QHash<QString, links::FileFetch*> fetches;
    // One command a line; lines that came together are all read at once (from std::cin's own
    // buffer, which in_avail() sees).
    std::ios::sync_with_stdio(false);
    // Handles exactly one line. getline() waits for the line's end, and no event of the link is
    // handled meanwhile, so the driver has to write whole lines.
    const auto readLine = [&] {
        std::string line;
        // The end of stdin means that the driver is gone: the link is closed as for "quit", but no
        // "closed" event is told.
        if (!std::getline(std::cin, line)) {
            link.close();
            application.quit();
            return;
        }
        // A line that is not a JSON object gives an empty one; its cmd is then empty, no branch
        // matches, and the line passes without an answer.
        const QJsonObject request =
            QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
        const QString cmd = request.value("cmd").toString();
        if (cmd == "open") {
            // Without the key this is false, so a plain "open" also receives.
            if (request.value("sendingOnly").toBool())
                link.openForSending(identityOf(request));
            else
                link.open(identityOf(request));
            // Told once the call has returned; "receiving" holds the link's own state and not what
            // was asked for.
            tell({{"event", "opened"}, {"receiving", link.isReceiving()}});
        } else if (cmd == "bounds") {
            // Both bounds are set each time, and one that is left out goes back to the server's
            // default: {"cmd": "bounds", "stallMs": 500} also resets the offer lifetime.
            link.setLongestStall(std::chrono::milliseconds(request.value("stallMs").toInteger(
                links::ipmsg::FileServer::kLongestStall.count())));
            link.setOfferLifetime(std::chrono::milliseconds(
                request.value("lifetimeMs")
                    .toInteger(links::ipmsg::FileServer::kOfferLifetime.count())));
        } else if (cmd == "setLocal") {
            // The whole identity is replaced, so the request must repeat the fields that stay the
            // same; a missing one becomes empty.
            link.setLocal(identityOf(request));
        } else if (cmd == "send") {
            links::OutgoingMessage message;
            message.to.link = links::LinkKind::IpMessenger;
            message.to.address = request.value("to").toString();
            message.to.name = request.value("name").toString();
            message.body = request.value("text").toString();
            // Optional, and empty when the request has none.
            message.signature = request.value("signature").toString();
            for (const QJsonValue& path : request.value("attachments").toArray())
                message.attachments.append(path.toString());
            // Measured on the same message just before it is sent, so the "sent" event can tell
            // its size and the limit even when the send is refused.
            const links::MessageFit fit = link.fit(message);
            const links::SendReport report = link.send(message);
            tell({{"event", "sent"},
                  {"id", qint64(report.id)},
                  {"outcome", outcomeName(report.outcome)},
                  {"reason", report.reason},
                  {"bytes", fit.bytes},
                  {"mostBytes", fit.mostBytes}});
        } else if (cmd == "fetch") {
            links::OfferedFile file;
            file.id = quint64(request.value("file").toInteger());
            file.name = request.value("name").toString();
            file.size = quint64(request.value("size").toInteger());
            file.folder = request.value("isFolder").toBool();
            const auto silence = std::chrono::milliseconds(
                request.value("silenceMs")
                    .toInteger(links::ipmsg::FileFetch::kLongestSilence.count()));
            // Set with every fetch, so a short silence asked for by one does not carry over:
            // without silenceMs the link goes back to kLongestSilence.
            link.setLongestSilence(silence);
            links::Peer from;
            // Only the address is known here; the other fields of the peer keep their defaults.
            from.address = request.value("from").toString();
            links::FileFetch* fetch =
                link.fetchFile(from, quint64(request.value("offer").toInteger()), file,
                               request.value("folder").toString());
            const QJsonValue tag = request.value("tag");
            // The tag must be a string, as anything else gives an empty key, and must differ from
            // those of the fetches still running: insert() would replace the earlier pointer, and
            // cancelFetch could no longer reach that fetch.
            fetches.insert(tag.toString(), fetch);
            // Shared, because two of the handlers below keep it and run long after this command
            // has returned.
            const auto elapsed = std::make_shared<QElapsedTimer>();
            elapsed->start();
            QObject::connect(fetch, &links::FileFetch::progressed,
                             [tag](quint64 received, quint64 size) {
                                 tell({{"event", "fetchProgress"},
                                       {"tag", tag},
                                       {"received", qint64(received)},
                                       {"size", qint64(size)}});
                             });
            QObject::connect(fetch, &links::FileFetch::finished,
                             [fetch, tag, elapsed, &fetches](const QString& path) {
                                 // Removed from the table before the object goes, so a later
                                 // cancelFetch with this tag finds nothing and not a dangling
                                 // pointer.
                                 fetches.remove(tag.toString());
                                 tell({{"event", "fetched"},
                                       {"tag", tag},
                                       {"path", path},
                                       {"seconds", elapsed->elapsed() / 1000.0}});
                                 // Not deleted on the spot, because the fetch is still in the
                                 // middle of emitting this very signal.
                                 fetch->deleteLater();
                             });
            QObject::connect(fetch, &links::FileFetch::failed,
                             [fetch, tag, elapsed, &fetches](const QString& reason) {
                                 fetches.remove(tag.toString());
                                 tell({{"event", "fetchFailed"}, {"tag", tag}, {"reason", reason}});
                                 fetch->deleteLater();
                             });
            // Comes after all the connections, so that even a result reported from within start()
            // is told.
            fetch->start();
        } else if (cmd == "cancelFetch") {
            const QString tag = request.value("tag").toString();
            // take() also removes the entry, and gives null for a tag that is unknown or already
            // done. The event below is told in either case, so the driver never waits in vain.
            if (links::FileFetch* fetch = fetches.take(tag)) {
                fetch->cancel();
                // Can be deleted at once, since no signal of the fetch is being handled here.
                delete fetch;
            }
            tell({{"event", "fetchCancelled"}, {"tag", tag}});
        } else if (cmd == "quit") {
            // close() has returned before "closed" is told, so a driver that reads the event knows
            // that the link is done.
            link.close();
            tell({{"event", "closed"}});
            application.quit();
        }
    };
    // One read may bring several lines into std::cin's buffer. The descriptor then has nothing
    // left to read and the notifier stays silent, so the loop goes on until the buffer is empty;
    // otherwise those lines would wait for the next input.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        do
            readLine();
        while (!application.closingDown() && std::cin.rdbuf()->in_avail() > 0);
    });
    // Every handler is in place by now. Commands written earlier are not lost: they wait in the
    // pipe until the event loop runs.
    tell({{"event", "ready"}});
    return application.exec();
}
