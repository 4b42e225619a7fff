#pragma once

#include <QString>

class QWidget;

// The about label and the tray menu's about item: shows the about window, a modeless
// window owned by the main window. While it is open a second call raises it.
void openAboutWindow(QWidget& owner);

// The window's three lines, CR LF between them.
QString aboutText();
