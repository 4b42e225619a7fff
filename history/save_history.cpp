#include "history/save_history.h"

#include "history/history.h"
#include "platform/text_codec.h"
#include "platform/whole_file.h"

void saveHistory(History& history, const QString& fileName)
{
    if (platform::writeWholeFile(fileName, platform::encodeText(history.text()),
                                 platform::LockedFolder::WriteInPlace))
        history.appendNotice(QStringLiteral("保存文件完毕。"));
    else
        history.appendError(QStringLiteral("保存文件错误！"));
}
