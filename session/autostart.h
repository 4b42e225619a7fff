#pragma once

#include <QString>

namespace platform {

// This program's own executable, as the log-on entry starts it.
QString executablePath();

// Whether `executablePath` was built but not installed: a folder above it holds a CMake
// build tree (CMakeCache.txt). Such a copy is being tried (`make run`, the tests, the demo)
// and does not register itself for log-on unless the user asks.
bool inBuildTree(const QString& executablePath);

enum class Autostart {
    Written,
    // The entry already said all this; the file was left untouched.
    Unchanged,
    NotWritten,
    // The file at the entry's path is too big for an entry or not text: it was left as it was.
    NotOurs,
    // A symbolic link is at the entry's path: nothing is written through it, nor over it.
    Link,
    // The file at the entry's path belongs to another user: it was left as it was.
    OtherOwner,
};

// Arranges for `executablePath` to start when the user logs on, through an XDG
// autostart entry. Where the user turned the entry off, it stays off. Only an entry
// this user owns is ever replaced, and never through a link.
Autostart registerAutostart(const QString& executablePath);

// The entry's file: $XDG_CONFIG_HOME/autostart/ombrel.desktop (~/.config by default).
QString autostartEntryPath();

// A Desktop Entry Exec value that runs `executablePath` with no arguments.
QString desktopExecValue(const QString& executablePath);

} // namespace platform
