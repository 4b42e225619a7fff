#pragma once

class MainWindow;

// The messenger button: sends the typed line through the messenger service (smbclient),
// so a computer that does not run the program still gets it.
void sendViaMessenger(MainWindow& window);
