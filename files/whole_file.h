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

// How a write ended: the system's error number (errno) of the step that failed, 0 when the
// file holds the bytes.
struct FileWrite
{
    int error = 0;
    bool succeeded() const { return error == 0; }
};

// Replaces the file at `path` with `bytes`. The new content goes to a temporary file
// beside it that takes the old one's place only once it is complete and on the disk, so
// a failed write or a power loss leaves an existing file as it was. A symbolic link at
// `path` is replaced, not written through.
FileWrite writeWholeFile(const QString& path, const QByteArray& bytes,
                         LockedFolder lockedFolder = LockedFolder::Fail);

// The file a symbolic link at `path` points to (the one a user who picks the link means),
// else `path` itself.
QString fileBehindLink(const QString& path);

} // namespace platform
