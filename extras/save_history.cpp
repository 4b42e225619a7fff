#include "extras/save_history.h"

#include "app/dialogs.h"
#include "app/history_view.h"
#include "app/main_window.h"
#include "platform/text_codec.h"

#include <QSaveFile>

namespace {

// The new text goes to a temporary file that replaces the old one only once it is
// complete (an uncommitted one is removed), so a failed save leaves an existing file as it was.
bool writeWholeFile(const QString& fileName, const QByteArray& bytes)
{
    QSaveFile file(fileName);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

void saveHistory(MainWindow& window)
{
    const QString fileName = dialogs::askSaveFileName(
        &window, {QStringLiteral("保存信息历史"), QStringLiteral("*.txt"), QStringLiteral("txt")});
    if (fileName.isEmpty())
        return;
    if (writeWholeFile(fileName, platform::encodeText(window.historyView->text())))
        window.appendNotice(QStringLiteral("保存文件完毕。"));
    else
        window.appendError(QStringLiteral("保存文件错误！"));
}
