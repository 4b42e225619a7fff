#include "history/history.h"

#include "history/credits.h"

namespace {
const QString kCrLf = QStringLiteral("\r\n");
}

QString separatorLine()
{
    return QString(56, u'-');
}

QString welcomeBanner()
{
    return QStringLiteral("★★★欢迎使用局域网即时通信系统★★★") + kCrLf +
           QStringLiteral("★★★作者：") + credits::authorName() + QStringLiteral(" 网站：") +
           credits::webAddress() + QStringLiteral("★★★");
}

QString refreshingText()
{
    return QStringLiteral("正在刷新计算机列表，请稍候……");
}

History::History(QObject* parent) : QObject(parent) {}

void History::setText(const QString& text)
{
    m_text = text;
    emit textReset(m_text);
}

void History::append(const QString& added)
{
    m_text += added;
    emit textAppended(added);
}

void History::appendLine(const QString& text)
{
    append(kCrLf + text);
}

void History::appendNotice(const QString& text)
{
    append(kCrLf + QStringLiteral("★★★") + text + QStringLiteral("★★★"));
    emit noticeAppended(text);
}

void History::appendError(const QString& text)
{
    append(kCrLf + QStringLiteral("×××") + text + QStringLiteral("×××"));
    emit errorAppended(text);
}

void History::clearHistory(bool refreshInProgress)
{
    QString banner = welcomeBanner() + kCrLf;
    if (refreshInProgress)
        banner += refreshingText();
    setText(banner);
}
