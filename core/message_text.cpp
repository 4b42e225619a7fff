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

// What is written out as its code: in a line, what a terminal would obey or hide (controls,
// direction and zero-width marks, separators that break the line); in a name, also what
// would let it pass for another name.
enum class Shown { Line, Name };

bool needsCode(char32_t code, bool atEnd, Shown shown)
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
        return shown == Shown::Name && (code != u' ' || atEnd);
    default:
        // Hangul fillers: letters that show nothing.
        return shown == Shown::Name && (code == u'|' || code == u'\\' || code == 0x115F ||
                                        code == 0x1160 || code == 0x3164 || code == 0xFFA0);
    }
}

QString withCodes(const QString& text, Shown shownAs)
{
    // Every arrival names its sender: a text that needs no codes is returned as it is.
    QString shown;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t code = text.at(i).unicode();
        qsizetype length = 1;
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
            text.at(i + 1).isLowSurrogate()) {
            code = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            length = 2;
        }
        if (needsCode(code, i == 0 || i + length == text.size(), shownAs)) {
            shown += QStringView(text).sliced(copied, i - copied);
            shown += codeOf(code);
            copied = i + length;
        }
        i += length - 1;
    }
    if (copied == 0)
        return text;
    shown += QStringView(text).sliced(copied);
    return shown;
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
    return withCodes(name, Shown::Name);
}

QString visibleLine(const QString& line)
{
    return withCodes(line, Shown::Line);
}

QString sizeText(quint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1字节").arg(bytes);
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double size = double(bytes) / 1024;
    int unit = 0;
    while (size >= 1024 && unit < 3) {
        size /= 1024;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(size, 0, 'f', 1).arg(QLatin1String(units[unit]));
}
