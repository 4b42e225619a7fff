#include "core/message_text.h"

#include <QDateTime>

#include <algorithm>

QString timeText(const QDateTime& time)
{
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString withCrLfLineBreaks(const QString& text)
{
    // One pass: replacing in place moves the rest of the text at each break.
    const qsizetype breaks = text.count(u'\n');
    if (breaks == 0)
        return text;
    QString converted;
    converted.reserve(text.size() + breaks);
    const QChar* const begin = text.constData();
    const QChar* const end = begin + text.size();
    const QChar* copied = begin;
    for (const QChar* c = begin; c != end; ++c) {
        if (*c != u'\n')
            continue;
        // A CR LF stays as it is.
        const QChar* lineEnd = c != begin && c[-1] == u'\r' ? c - 1 : c;
        converted.append(copied, lineEnd - copied);
        converted.append(QStringLiteral("\r\n"));
        copied = c + 1;
    }
    converted.append(copied, end - copied);
    return converted;
}

namespace {

QString codeOf(char32_t code)
{
    return QStringLiteral("<U+%1>").arg(uint(code), 4, 16, QLatin1Char('0')).toUpper();
}

bool mayPassForAnother(char32_t code, bool atEnd)
{
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    case QChar::Separator_Space:
        return code != u' ' || atEnd;
    default:
        // Hangul fillers: letters that show nothing.
        return code == u'|' || code == u'\\' || code == 0x115F || code == 0x1160 ||
               code == 0x3164 || code == 0xFFA0;
    }
}

} // namespace

QString visibleName(const QString& name)
{
    const auto isDirectionControl = [](QChar c) {
        const char16_t code = c.unicode();
        return (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
    };
    // A flood's text goes through here too: text without controls is returned as it is.
    auto control = std::find_if(name.cbegin(), name.cend(), isDirectionControl);
    if (control == name.cend())
        return name;
    QString shown;
    shown.reserve(name.size() + 16);
    auto copied = name.cbegin();
    while (control != name.cend()) {
        shown.append(QStringView(copied, control));
        shown += codeOf(control->unicode());
        copied = control + 1;
        control = std::find_if(copied, name.cend(), isDirectionControl);
    }
    shown.append(QStringView(copied, name.cend()));
    return shown;
}

QString visibleComputerName(const QString& name)
{
    // Every arrival names its sender: a name that needs no codes is returned as it is.
    QString shown;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t code = name.at(i).unicode();
        qsizetype length = 1;
        if (name.at(i).isHighSurrogate() && i + 1 < name.size() &&
            name.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(name.at(i), name.at(i + 1));
            length = 2;
        }
        if (mayPassForAnother(code, i == 0 || i + length == name.size())) {
            shown += QStringView(name).sliced(copied, i - copied);
            shown += codeOf(code);
            copied = i + length;
        }
        i += length - 1;
    }
    if (copied == 0)
        return name;
    shown += QStringView(name).sliced(copied);
    return shown;
}
