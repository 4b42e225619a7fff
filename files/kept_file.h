#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "files/whole_file.h"

namespace platform {

// The user's own cache folder for this program (0700, created where missing); "" when no
// folder of the user's own can be had (never a shared one such as /tmp, where another user
// could plant a file or a link first).
QString privateCacheFolder();

// A file only this process can reach, for data too large to keep in memory: created 0600
// in the private cache folder (on the disk: the runtime folder is memory too), or in
// $XDG_RUNTIME_DIR where there is none, and unlinked from the start, so the system removes
// it when the program ends, however it ends.
//
// It never fills its disk: an append that would leave less than a reserve free (1 GiB, or a
// tenth of a small file system) is refused, as is one the disk has no room for.
//
// Appends wait in memory until flush() or until a buffer's worth waits: a burst of short
// appends costs a few writes, not one each.
class KeptFile
{
  public:
    KeptFile();
    ~KeptFile();
    KeptFile(const KeptFile&) = delete;
    KeptFile& operator=(const KeptFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Also what waits to be written.
    qint64 size() const { return m_size + m_unwritten.size(); }
    bool hasUnwritten() const { return !m_unwritten.isEmpty(); }

    enum class Appended { Kept, DiskShort, Failed };
    // Whether an append may go into the reserve: only for a last few bytes.
    enum class Reserve { Keep, Use };
    // The room on the disk is checked at once; a failed write comes out when the bytes are
    // written, here or in flush().
    Appended append(QByteArrayView bytes, Reserve reserve = Reserve::Keep);
    // Writes what waits, all of it or nothing: a failed write is cut back off.
    Appended flush();
    bool clear();
    // Also what waits to be written.
    QByteArray readAll() const;
    // Replaces the file at `path` with an exact copy, as writeWholeFile does; what waits to be
    // written must have been flushed.
    FileWrite copyTo(const QString& path, LockedFolder lockedFolder) const;

  private:
    bool hasRoomFor(qint64 bytes);

    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_uncheckedRoom = 0;
    QByteArray m_unwritten;
};

} // namespace platform
