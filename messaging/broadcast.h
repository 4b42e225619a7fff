#pragma once

class MainWindow;

// The broadcast button: sends the typed text to every computer in the computer list, one
// datagram each, and reports which of them it reached.
void broadcastMessage(MainWindow& window);
