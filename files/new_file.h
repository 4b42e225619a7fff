#pragma once

#include <QString>

// Files that come from elsewhere (a peer's offer) and are saved into a folder the user chose.
namespace platform {

// A name that stays inside the folder it is saved in, made of `offered` (a name a peer
// chose): no path ('/' and '\' become '_'), no control or format characters (a hidden
// right-to-left mark turns "txt.exe" into what looks like "exe.txt"), no leading dots (no
// "..", no hidden file), no trailing dots or spaces, at most kMostNameBytes bytes on the disk
// with its extension kept. "未命名文件" when nothing is left.
QString safeLocalName(const QString& offered);

// File systems keep names of 255 bytes; room is left for " (999)".
inline constexpr int kMostNameBytes = 240;

// A file just made, open for writing.
struct NewFile
{
    int fd = -1;   // -1: none was made; `error` says why
    QString path;  // folder "/" the name it got
    int error = 0; // errno
};

// Makes a file that did not exist, in `folder`, named `name` (a safeLocalName), or, where
// that name is taken, "base (2).ext", "base (3).ext" and so on: never opens, overwrites or
// follows what is there.
NewFile createNewFile(const QString& folder, const QString& name);
// The same for a folder (made 0777 less the umask); `fd` stays -1, `path` says where.
NewFile createNewFolder(const QString& folder, const QString& name);

// The bytes this user may still write to the disk of `folder`; -1 when the system cannot tell.
qint64 freeBytes(const QString& folder);

} // namespace platform
