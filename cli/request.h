#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace cli {

enum class Command { Send, Broadcast, List };

// What the command line asked for, read and checked.
struct Request
{
    Command command = Command::Send;
    QString target;
    QString text;               // with CR LF line breaks, as messages carry them
    bool textFromInput = false; // the text is still to be read from standard input
    QString signature;
    bool quiet = false;
    bool namesOnly = false;
    bool receivers = false; // the list says what receives messages at each row
    QStringList files;      // absolute paths of the files and folders a send offers
    QString interfaceName;  // the LAN's network interface, when the user names it
};

// The request as the command line hands it to the running window (platform::RunningCopy),
// and read back there: every field of the right type, nothing else, a command it knows.
QJsonObject toJson(const Request& request);
std::optional<Request> requestFromJson(const QJsonObject& object);

} // namespace cli
