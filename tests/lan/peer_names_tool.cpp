// Asks the LAN for names and addresses as the program does, every question at once, and
// prints one JSON line per answer as it comes in:
//   peer_names_tool SUBNET_BROADCAST QUESTION...
// A question that is a dotted IPv4 address asks that computer for its name
// (platform::askPeerName); any other asks for the address of that name
// (platform::askPeerAddress on the LAN platform::findLanInterface chooses, NetBIOS
// broadcasts going to SUBNET_BROADCAST).
//   {"asked": QUESTION, "answer": ANSWER, "ms": milliseconds since the start}
// ANSWER is a name ("" for none) or a list of addresses (empty for none).
// It ends when every question has its answer. An answer given from inside the asking
// call ends it at once with exit code 2.
#include "lan/peer_names.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.size() < 2) {
        std::fputs("usage: peer_names_tool SUBNET_BROADCAST QUESTION...\n", stderr);
        return 1;
    }
    platform::LanInterface lan = platform::findLanInterface().value_or(platform::LanInterface{});
    lan.broadcast = QHostAddress(arguments.front()).toIPv4Address();
    const QStringList questions = arguments.mid(1);

    QElapsedTimer clock;
    clock.start();
    qsizetype waiting = questions.size();
    bool asking = false;
    for (const QString& question : questions) {
        const auto done = [&, question](const QJsonValue& answer) {
            if (asking)
                std::exit(2);
            const QJsonObject line{
                {"asked", question}, {"answer", answer}, {"ms", clock.elapsed()}};
            std::printf("%s\n", QJsonDocument(line).toJson(QJsonDocument::Compact).constData());
            std::fflush(stdout);
            if (--waiting == 0)
                application.quit();
        };
        asking = true;
        if (QHostAddress(question).protocol() == QAbstractSocket::IPv4Protocol)
            platform::askPeerName(question, &application, done);
        else
            platform::askPeerAddress(question, lan, &application,
                                     [done](const QStringList& addresses) {
                                         done(QJsonArray::fromStringList(addresses));
                                     });
        asking = false;
    }
    return application.exec();
}
