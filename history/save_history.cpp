#include "history/save_history.h"

#include "history/history.h"

void saveHistory(History& history, const QString& fileName)
{
    if (history.writeTo(fileName))
        history.appendNotice(QStringLiteral("保存文件完毕。"));
    else
        history.appendError(QStringLiteral("保存文件错误！"));
}
