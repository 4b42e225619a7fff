#include "links/ipmsg/attachments.h"

#include "links/ipmsg/field_numbers.h"

namespace links::ipmsg {

namespace {

constexpr qsizetype kMostIdDigits = 19; // below 2^64
constexpr qsizetype kMostHexDigits = 16;

// One entry, without its BEL: ID ":" name ":" size ":" mtime ":" attr, then extended
// attributes and the closing ':', which are not read.
std::optional<OfferedFile> parseEntry(QByteArrayView entry, bool utf8Option, TextEncoding announced)
{
    const qsizetype idEnd = entry.indexOf(':');
    if (idEnd < 0)
        return std::nullopt;
    const std::optional<quint64> id = decimalNumber(entry.first(idEnd), kMostIdDigits);
    // The name runs to the first ':' that is not one of a pair.
    QByteArray name;
    qsizetype at = idEnd + 1;
    for (;; ++at) {
        if (at >= entry.size() || name.size() > kMostNameBytes)
            return std::nullopt;
        if (entry[at] == ':') {
            if (at + 1 < entry.size() && entry[at + 1] == ':') {
                name += ':';
                ++at;
                continue;
            }
            break;
        }
        name += entry[at];
    }
    QByteArrayView numbers[3];
    ++at;
    for (QByteArrayView& number : numbers) {
        qsizetype end = entry.indexOf(':', at);
        if (end < 0)
            end = entry.size();
        number = entry.sliced(at, end - at);
        at = std::min(end + 1, entry.size());
    }
    const std::optional<quint64> size = hexNumber(numbers[0], kMostHexDigits);
    const std::optional<quint64> modified = hexNumber(numbers[1], kMostHexDigits);
    const std::optional<quint64> attributes = hexNumber(numbers[2], kMostHexDigits);
    if (!id || name.isEmpty() || !size || !modified || !attributes)
        return std::nullopt;
    const quint32 kind = quint32(*attributes & 0xFF);
    if (kind != FileRegular && kind != FileDirectory)
        return std::nullopt;
    OfferedFile file;
    file.id = *id;
    file.name = decodePeerText(name, utf8Option, announced);
    file.size = *size;
    file.modified = qint64(*modified & 0x7FFFFFFFFFFFFFFF);
    file.folder = kind == FileDirectory;
    return file;
}

} // namespace

QList<OfferedFile> parseOfferedFiles(QByteArrayView bytes, bool utf8Option, TextEncoding announced)
{
    // Entries end at BEL and fields at ':', split as bytes before a name is decoded. That is
    // safe in every code page these peers use, as for the packet's header fields (see
    // parsePacket): 0x07 and 0x3A are never part of a multi-byte character in UTF-8, GBK,
    // GB18030 (its trail bytes are 0x40 and above; its four-byte form's second and fourth
    // bytes are digits, 0x30-0x39) or Shift_JIS. A pair "::" is two whole characters there
    // too, so the escape is read on the bytes.
    QList<OfferedFile> files;
    qsizetype at = 0;
    while (at < bytes.size() && files.size() < kMostOfferedFiles) {
        qsizetype end = bytes.indexOf('\a', at);
        if (end < 0)
            end = bytes.size();
        QByteArrayView entry = bytes.sliced(at, end - at);
        at = end + 1;
        // The packet's final NUL, and what some peers put between entries: a line break, or
        // the ':' the protocol's description shows after each BEL.
        while (!entry.isEmpty() && (entry.front() == '\0' || entry.front() == '\n' ||
                                    entry.front() == '\r' || entry.front() == ':'))
            entry = entry.sliced(1);
        while (!entry.isEmpty() && entry.back() == '\0')
            entry.chop(1);
        if (entry.isEmpty())
            continue;
        if (const std::optional<OfferedFile> file = parseEntry(entry, utf8Option, announced))
            files.append(*file);
    }
    return files;
}

QByteArray buildOfferedFiles(const QList<OfferedFile>& files, TextEncoding encoding)
{
    QByteArray bytes;
    for (const OfferedFile& file : files) {
        QString name = file.name;
        name.remove(QChar(u'\0'));
        name.remove(QChar(u'\a'));
        bytes += QByteArray::number(file.id) + ':' +
                 encodePeerText(name, encoding).replace(":", "::") + ':' +
                 QByteArray::number(file.size, 16) + ':' + QByteArray::number(file.modified, 16) +
                 ':' + QByteArray::number(file.folder ? FileDirectory : FileRegular, 16) + ":\a";
    }
    return bytes;
}

std::optional<FileRequest> parseFileRequest(const Packet& packet)
{
    if (packet.mode() != GetFileData && packet.mode() != GetDirFiles)
        return std::nullopt;
    const QList<QByteArrayView> fields = [&] {
        QList<QByteArrayView> split;
        const QByteArrayView text = messageText(packet);
        qsizetype at = 0;
        // Three fields are all that is read.
        while (split.size() < 3 && at <= text.size()) {
            qsizetype end = text.indexOf(':', at);
            if (end < 0)
                end = text.size();
            split.append(text.sliced(at, end - at));
            at = end + 1;
        }
        return split;
    }();
    FileRequest request;
    request.folder = packet.mode() == GetDirFiles;
    // A folder is sent from its start; a file from the offset asked.
    if (fields.size() < (request.folder ? 2 : 3))
        return std::nullopt;
    const std::optional<quint64> number = hexNumber(fields[0], kMostHexDigits);
    const std::optional<quint64> fileId = hexNumber(fields[1], kMostHexDigits);
    const std::optional<quint64> offset =
        request.folder ? std::optional<quint64>(0) : hexNumber(fields[2], kMostHexDigits);
    if (!number || !fileId || !offset)
        return std::nullopt;
    request.number = *number;
    request.fileId = *fileId;
    request.offset = *offset;
    return request;
}

QByteArrayView afterMessageText(const Packet& packet)
{
    const QByteArrayView extra(packet.extra);
    const qsizetype nul = extra.indexOf('\0');
    return nul < 0 ? QByteArrayView() : extra.sliced(nul + 1);
}

} // namespace links::ipmsg
