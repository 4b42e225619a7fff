#pragma once

#include <QString>

namespace platform {

// This program's own executable, as the log-on entry starts it.
QString executablePath();

// Arranges for `executablePath` to start when the user logs on, through an XDG
// autostart entry. Where the user turned the entry off, it stays off. Gives false when
// the entry could not be written.
bool registerAutostart(const QString& executablePath);

// The entry's file: $XDG_CONFIG_HOME/autostart/ombrel.desktop (~/.config by default).
QString autostartEntryPath();

// A Desktop Entry Exec value that runs `executablePath` with no arguments.
QString desktopExecValue(const QString& executablePath);

} // namespace platform
