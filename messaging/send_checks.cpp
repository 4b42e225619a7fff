/*
 * Each check writes its own error line and returns false, so a caller only has to stop. Only
 * emptiness counts: a single space passes.
 */
#include "messaging/send_checks.h"

#include "app/main_window.h"

bool hasTarget(MainWindow& window, const QString& target)
{
    if (target.isEmpty())
        window.appendError(QStringLiteral("未指定目标计算机！"));
    return !target.isEmpty();
}

bool hasBody(MainWindow& window, const QString& body)
{
    if (body.isEmpty())
        window.appendError(QStringLiteral("发送内容不能为空！"));
    return !body.isEmpty();
}
