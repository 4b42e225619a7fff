#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Replaces the file at `path` with `bytes`. The new content goes to a temporary file
// beside it that takes the old one's place only once it is complete, so a failed write
// leaves an existing file as it was. False when anything of it failed.
bool writeWholeFile(const QString& path, const QByteArray& bytes);

} // namespace platform
