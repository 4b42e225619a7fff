#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// What to do when the folder takes no temporary file but the file itself can be written.
enum class LockedFolder {
    Fail,
    // Overwrite the file in place, once its new size is reserved on the disk: a full disk
    // leaves it as it was, but a crash or a kill while it is written can leave it cut short.
    WriteInPlace,
};

// Replaces the file at `path` with `bytes`. The new content goes to a temporary file
// beside it that takes the old one's place only once it is complete and on the disk, so
// a failed write or a power loss leaves an existing file as it was. False when anything
// of it failed.
bool writeWholeFile(const QString& path, const QByteArray& bytes,
                    LockedFolder lockedFolder = LockedFolder::Fail);

} // namespace platform
