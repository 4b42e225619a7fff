#pragma once

#include <QString>

class MainWindow;

// The send button and Ctrl+Enter: sends `body` to the computer named `target`
// and echoes the exchange into the history.
void sendToTarget(MainWindow& window, const QString& target, const QString& body);
