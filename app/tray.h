#pragma once

class MainWindow;

// Sends the window to the tray. Where no tray shows the icon it only minimizes the
// window, which then stays reachable from the task bar.
void hideMainWindow(MainWindow& window);

// Restores the window, raises and activates it.
void showMainWindow(MainWindow& window);

// The window's first activation: the tray icon, the window to the tray, the first refresh.
void onFirstActivation(MainWindow& window);
