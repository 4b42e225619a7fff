#pragma once

namespace platform {

// Whether the keyboard focus is in one of this program's windows, as the window system has it
// now. On X11 Qt tells the program it lost the focus only a moment after another program took
// it; asking the server instead keeps an arrival in that moment from taking the keys back.
bool programHasKeyboardFocus();

} // namespace platform
