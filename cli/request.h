#pragma once

#include <QString>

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
    QString interfaceName; // the LAN's network interface, when the user names it
};

} // namespace cli
