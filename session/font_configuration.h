#pragma once

#include <QString>
#include <QStringList>

#include <thread>

namespace platform {

// Starts reading the system's font configuration on a thread of its own. Qt reads it the
// first time the window lays out text, on the GUI thread; begun before QApplication, the
// reading (several milliseconds) runs alongside Qt's own start instead of after it. Where Qt
// asks before it is done, Qt reads it too; nothing waits for this thread.
void startReadingFontConfiguration();

// Has Qt list the installed fonts on a thread of its own, from just after QApplication is
// made until it is destroyed (which waits for the listing): the list is then ready, or
// nearly, when the window lays out its first line, instead of being made there.
class FontListing
{
  public:
    FontListing();
    ~FontListing();
    FontListing(const FontListing&) = delete;
    FontListing& operator=(const FontListing&) = delete;

  private:
    std::thread m_thread;
};

struct Face
{
    QString family;
    bool hinted = true;
};

// The face the system's font configuration gives for the first of `families` installed, at
// `pixelSize`, and whether it has that face hinted. A face's package may turn hinting off
// for it (WenQuanYi Micro Hei's does); Qt follows the desktop's hint style but not such a
// rule, and would hint the face anyway.
Face chooseFace(const QStringList& families, int pixelSize);

} // namespace platform
