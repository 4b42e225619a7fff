#include "links/ipmsg/packet.h"

#include "files/text_codec.h"
#include "links/ipmsg/field_numbers.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace links::ipmsg {

namespace {

constexpr qsizetype kMaxNumberDigits = 19; // below 2^64
constexpr qsizetype kMaxCommandDigits = 10;
// An entry's extra has its nick, group, and iptux's icon and encoding or the UTF-8 block:
// parts beyond these are not read.
constexpr int kEntryParts = 6;

QByteArray headerField(QByteArray field)
{
    std::replace(field.begin(), field.end(), ':', '_');
    std::replace(field.begin(), field.end(), '\0', '_');
    return field.left(kMaxHeaderFieldBytes);
}

std::optional<QString> strictUtf8(QByteArrayView bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}

QString withoutNul(QString text)
{
    text.remove(QChar(u'\0'));
    return text;
}

} // namespace

std::optional<Packet> parsePacket(QByteArrayView datagram)
{
    if (datagram.size() > kMaxPacketBytes)
        return std::nullopt;
    // The five header fields are split at the byte ':' before anything is decoded. That is
    // safe in every code page these peers use, because 0x3A is never part of a multi-byte
    // character there: UTF-8 continuation and lead bytes are 0x80 and above; GBK's (and
    // GB18030's two-byte) trail bytes are 0x40-0x7E and 0x80-0xFE; GB18030's four-byte form
    // has digits 0x30-0x39 as its second and fourth bytes, just below 0x3A; Shift_JIS trail
    // bytes are 0x40 and above. (Unlike ':', '|' and '\' are GBK trail bytes: never split
    // text at those.) The extra after the fifth ':' is kept whole for its mode to read.
    QByteArrayView fields[5];
    qsizetype at = 0;
    for (QByteArrayView& field : fields) {
        const qsizetype colon = datagram.indexOf(':', at);
        if (colon < 0 || colon - at > kMaxHeaderFieldBytes)
            return std::nullopt;
        field = datagram.sliced(at, colon - at);
        // A NUL ends a packet: one before the extra is no packet of these peers.
        if (field.contains('\0'))
            return std::nullopt;
        at = colon + 1;
    }
    if (!fields[0].startsWith('1'))
        return std::nullopt;
    const std::optional<quint64> number = decimalNumber(fields[1], kMaxNumberDigits);
    const std::optional<quint64> command = decimalNumber(fields[4], kMaxCommandDigits);
    if (!number || !command || *command > 0xFFFFFFFFu)
        return std::nullopt;
    Packet packet;
    packet.version = fields[0].toByteArray();
    packet.number = *number;
    packet.user = fields[2].toByteArray();
    packet.host = fields[3].toByteArray();
    packet.command = quint32(*command);
    packet.extra = datagram.sliced(at).toByteArray();
    return packet;
}

QByteArray buildPacket(const Packet& packet)
{
    QByteArray datagram = headerField(packet.version);
    datagram += ':' + QByteArray::number(packet.number) + ':' + headerField(packet.user) + ':' +
                headerField(packet.host) + ':' + QByteArray::number(packet.command) + ':';
    datagram += packet.extra;
    datagram += '\0';
    return datagram;
}

QByteArrayView messageText(const Packet& packet)
{
    const QByteArrayView extra(packet.extra);
    const qsizetype nul = extra.indexOf('\0');
    return nul < 0 ? extra : extra.first(nul);
}

Entry parseEntry(QByteArrayView extra)
{
    // NUL is no byte of a multi-byte character in these code pages either.
    QByteArrayView parts[kEntryParts];
    int count = 0;
    for (qsizetype at = 0; count < kEntryParts && at < extra.size(); ++count) {
        qsizetype nul = extra.indexOf('\0', at);
        if (nul < 0)
            nul = extra.size();
        parts[count] = extra.sliced(at, nul - at);
        at = nul + 1;
    }
    Entry entry;
    entry.nick = parts[0].toByteArray();
    entry.group = parts[1].toByteArray();
    for (int i = 2; i < count; ++i) {
        if (parts[i].startsWith('\n')) {
            // The UTF-8 block: "KEY:value" lines; UTF-8 has no ':' inside a character.
            const QList<QByteArray> lines = parts[i].toByteArray().split('\n');
            for (const QByteArray& line : lines) {
                if (line.size() < 3 || line[2] != ':')
                    continue;
                const std::optional<QString> value = strictUtf8(line.sliced(3));
                if (!value)
                    continue;
                const QByteArrayView key = QByteArrayView(line).first(2);
                if (key == "UN")
                    entry.utf8User = value;
                else if (key == "HN")
                    entry.utf8Host = value;
                else if (key == "NN")
                    entry.utf8Nick = value;
                else if (key == "GN")
                    entry.utf8Group = value;
            }
        } else if (i == 3 && !parts[2].startsWith('\n')) {
            entry.encoding = parts[3].toByteArray();
        }
    }
    return entry;
}

QByteArray buildEntryExtra(const QString& user, const QString& host, const QString& nick,
                           const QString& group)
{
    const auto line = [](const char* key, const QString& value) {
        QString text = withoutNul(value);
        text.replace(u'\n', u' ');
        return QByteArray(key) + ':' + text.toUtf8() + '\n';
    };
    QByteArray extra = platform::encodeText(withoutNul(nick)) + '\0' +
                       platform::encodeText(withoutNul(group)) + '\0';
    extra += '\n' + line("UN", user) + line("HN", host) + line("NN", nick) + line("GN", group);
    return extra;
}

TextEncoding encodingNamed(QByteArrayView name)
{
    const QByteArray lower = name.toByteArray().toLower();
    if (lower == "utf-8" || lower == "utf8")
        return TextEncoding::Utf8;
    if (lower == "gb18030" || lower == "gbk" || lower == "gb2312" || lower == "cp936")
        return TextEncoding::Gb18030;
    return TextEncoding::Unknown;
}

QString decodePeerText(QByteArrayView bytes, bool utf8Option, TextEncoding announced)
{
    if (utf8Option)
        return QString::fromUtf8(bytes);
    if (announced == TextEncoding::Gb18030)
        return platform::decodeText(bytes);
    // A peer announcing UTF-8 may still send GBK (iptux does, to a peer it took for GBK):
    // only bytes that are valid UTF-8 are read as such.
    if (const std::optional<QString> text = strictUtf8(bytes))
        return *text;
    return platform::decodeText(bytes);
}

QByteArray encodePeerText(const QString& text, TextEncoding encoding)
{
    return encoding == TextEncoding::Utf8 ? text.toUtf8() : platform::encodeText(text);
}

} // namespace links::ipmsg
