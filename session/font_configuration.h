#pragma once

#include <QStringList>

namespace platform {

// Starts reading the system's font configuration on a thread of its own. Qt reads it the
// first time the window lays out text, on the GUI thread; begun before QApplication, the
// reading (several milliseconds) runs alongside Qt's own start instead of after it. Where Qt
// asks before it is done, Qt reads it too; nothing waits for this thread.
void startReadingFontConfiguration();

// Whether the system's font configuration has the face that `families` comes to hinted at
// `pixelSize`. A face's package may turn hinting off for it (WenQuanYi Micro Hei's does);
// Qt follows the desktop's hint style but not such a rule, and would hint the face anyway.
bool hintingWanted(const QStringList& families, int pixelSize);

} // namespace platform
