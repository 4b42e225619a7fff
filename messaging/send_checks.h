#pragma once

#include <QString>

class MainWindow;

// The checks a send makes before anything else; each reports its own error line when it fails.
bool hasTarget(MainWindow& window, const QString& target);
bool hasBody(MainWindow& window, const QString& body);
