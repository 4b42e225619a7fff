#pragma once

namespace platform {

// Starts reading the system's font configuration on a thread of its own. Qt reads it the
// first time the window lays out text, on the GUI thread; begun before QApplication, the
// reading (several milliseconds) runs alongside Qt's own start instead of after it. Where Qt
// asks before it is done, Qt reads it too; nothing waits for this thread.
void startReadingFontConfiguration();

} // namespace platform
