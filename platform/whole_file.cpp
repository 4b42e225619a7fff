/*
 * Chains open, write and commit of a QSaveFile: a short write skips commit(), and the temporary
 * file is dropped.
 */
#include "platform/whole_file.h"

#include <QSaveFile>

namespace platform {

bool writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace platform
