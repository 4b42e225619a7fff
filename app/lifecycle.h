#pragma once

#include <QString>

class MainWindow;

// Runs once the main window exists, before it is shown. Gives false when another
// copy is already running: the user has been told and the program must end.
bool runStartupSequence(MainWindow& window);

// The exit button (and a close request from the window manager).
void exitWithConfirmation(MainWindow& window);
// The tray menu's exit.
void exitWithoutConfirmation(MainWindow& window);

// "10.0.0.7" gives "10.0.0."; "" when the address has fewer than three parts.
QString subnetPrefixOf(const QString& address);
