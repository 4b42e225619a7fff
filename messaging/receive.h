#pragma once

class MainWindow;

// A datagram arrived: show it, address the reply to its sender, bring the window up.
void onDatagramArrived(MainWindow& window);
