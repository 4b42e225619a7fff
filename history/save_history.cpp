#include "history/save_history.h"

#include "files/text_codec.h"
#include "files/whole_file.h"
#include "history/history.h"

void saveHistory(History& history, const QString& fileName)
{
    if (platform::writeWholeFile(fileName, platform::encodeText(history.text()),
                                 platform::LockedFolder::WriteInPlace))
        history.appendNotice(QStringLiteral("保存文件完毕。"));
    else
        history.appendError(QStringLiteral("保存文件错误！"));
}
