#pragma once

class QWindow;

namespace platform {

// Whether the keyboard focus is in one of this program's windows, as the window system has it
// now. On X11 Qt tells the program it lost the focus only a moment after another program took
// it; asking the server instead keeps an arrival in that moment from taking the keys back.
bool programHasKeyboardFocus();

// Asks the window manager once more to activate `window`, stamped with the X server's time
// as it is now, for a request the user made outside the program (a notification's action).
// Qt's request carries the time of the last event the program saw: where the window manager
// moved the focus after that (a hide it handled late), the server drops the focus change it
// makes for that request. Does nothing where the platform is not X11.
void activateAtServerTime(QWindow& window);

} // namespace platform
