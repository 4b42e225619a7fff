#pragma once

#include <QString>

namespace platform {

// This program's own executable, as the log-on entry starts it.
QString executablePath();

enum class Autostart {
    Written,
    // The entry already said all this; the file was left untouched.
    Unchanged,
    NotWritten,
    // The file at the entry's path is too big for an entry or not text: it was left as it was.
    NotOurs,
};

// Arranges for `executablePath` to start when the user logs on, through an XDG
// autostart entry. Where the user turned the entry off, it stays off.
Autostart registerAutostart(const QString& executablePath);

// The entry's file: $XDG_CONFIG_HOME/autostart/ombrel.desktop (~/.config by default).
QString autostartEntryPath();

// A Desktop Entry Exec value that runs `executablePath` with no arguments.
QString desktopExecValue(const QString& executablePath);

} // namespace platform
