/*
 * Saves the history to a file, then adds one message to that same history: a notice on success, or
 * an error giving the file and the reason, worded from the errno value.
 */
#include "history/save_history.h"

#include "history/history.h"

#include <QDir>

#include <cerrno>
#include <cstring>

namespace {

// Why the system refused the file, in the user's words.
QString reasonOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return QStringLiteral("没有写入权限");
    case EROFS:
        return QStringLiteral("磁盘或文件夹是只读的");
    case ENOSPC:
        return QStringLiteral("磁盘已满");
    case EDQUOT:
        return QStringLiteral("超出了您的磁盘配额");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件夹不存在");
    case EISDIR:
        return QStringLiteral("这是一个文件夹");
    case EIO:
        return QStringLiteral("磁盘读写出错");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    default:
        // strerror() answers in the locale's encoding, hence fromLocal8Bit.
        return QStringLiteral("系统报告：") + QString::fromLocal8Bit(std::strerror(error));
    }
}

} // namespace

void saveHistory(History& history, const QString& fileName)
{
    const platform::FileWrite write = history.writeTo(fileName);
    // The two-argument arg() fills both places in one pass, so a file named "a%2.txt" shows
    // unchanged; chained calls would put the reason inside its name.
    if (write.succeeded())
        history.appendNotice(QStringLiteral("保存文件完毕。"));
    else
        history.appendError(
            QStringLiteral("保存文件错误！文件“%1”无法写入：%2。请换一个文件夹或文件名再保存。")
                .arg(QDir::toNativeSeparators(fileName), reasonOf(write.error)));
}
