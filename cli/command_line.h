#pragma once

#include <QString>

// The command-line front end: `ombrel send`, `ombrel broadcast` and `ombrel list` send and
// scan like the window does, without a display, the single-instance lock or the log-on
// entry, from a port the system picks, so they run beside a window on the same computer.
namespace cli {

// The commands, a line each, for the program's own --help, in the user's language.
QString commandsHelp();

// Whether the first argument names one of the commands.
bool isCommand(int argc, char* argv[]);

// Runs the command and gives the exit status: 0 sent (or listed), 1 not sent, 2 wrong usage.
int runCommand(int argc, char* argv[]);

} // namespace cli
