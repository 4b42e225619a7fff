/*
 * Reads and writes the entry stream of a folder transfer. FolderStream can be fed pieces cut at
 * any byte and keeps its place between calls: m_header gathers an unfinished header, m_dataLeft
 * counts the file bytes still to come and m_depth the folders still open. feed passes each
 * complete header to readHeader, which checks it, calls the entry callback and sets how much data
 * follows. folderHeader is the sending side's counterpart and builds a single header.
 */
#include "links/ipmsg/folder_stream.h"

#include "links/ipmsg/field_numbers.h"

#include <QCoreApplication>

namespace links::ipmsg {

namespace {

// Sixteen hex digits are 64 bits, all that a quint64 holds.
constexpr qsizetype kMostSizeDigits = 16;

} // namespace

FolderStream::FolderStream(bool utf8, TextEncoding announced, OnEntry onEntry, OnData onData)
    : m_utf8(utf8), m_announced(announced), m_onEntry(std::move(onEntry)),
      m_onData(std::move(onData))
{
}

// Returns false so that a caller can refuse and return in one statement. A callback that stops the
// stream does not come here, so reason() stays empty then.
bool FolderStream::refuse(const QString& reason)
{
    m_reason = reason;
    return false;
}

bool FolderStream::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        if (m_done)
            return refuse(QStringLiteral("对方在文件夹结束后还发送了数据"));
        if (m_dataLeft > 0) {
            // Compared as quint64, since a size from the peer may be larger than a qsizetype can
            // hold.
            const qsizetype piece = qsizetype(std::min<quint64>(m_dataLeft, quint64(bytes.size())));
            if (!m_onData(bytes.first(piece)))
                return false;
            m_dataLeft -= quint64(piece);
            bytes = bytes.sliced(piece);
            continue;
        }
        // A header: its length comes first, then the rest of it.
        const qsizetype wanted = [&]() -> qsizetype {
            // Gives -1 while no ':' has come and 0 for a length that is no hex number. A larger
            // length is capped at 2049, one past the limit, which is enough to be refused below.
            const qsizetype colon = m_header.indexOf(':');
            if (colon < 0)
                return -1;
            const std::optional<quint64> size = hexNumber(QByteArrayView(m_header).first(colon), 8);
            return size ? qsizetype(std::min<quint64>(*size, kMostHeaderBytes + 1)) : 0;
        }();
        if (wanted < 0) {
            const qsizetype colon = bytes.indexOf(':');
            // Takes no more than the length field and its ':'; only then is it known how many
            // bytes belong to the header.
            const qsizetype take = colon < 0 ? bytes.size() : colon + 1;
            m_header += bytes.first(take);
            bytes = bytes.sliced(take);
            if (colon < 0 && m_header.size() > 8)
                return refuse(QStringLiteral("对方发送的文件夹数据格式不对"));
            continue;
        }
        // The length counts its own field, so it must exceed what is already gathered: "0004:" is
        // 5 bytes long and is refused. This also ensures that each pass below takes at least one
        // byte.
        if (wanted <= m_header.size() || wanted > kMostHeaderBytes)
            return refuse(QStringLiteral("对方发送的文件夹数据格式不对"));
        const qsizetype take = std::min(wanted - m_header.size(), bytes.size());
        m_header += bytes.first(take);
        bytes = bytes.sliced(take);
        if (m_header.size() == wanted && !readHeader())
            return false;
    }
    return true;
}

bool FolderStream::readHeader()
{
    // Split at ':' on the bytes, as the offer is (see parseOfferedFiles): ':' is no byte of a
    // multi-byte character in these code pages. "::" in a name stands for ':'.
    const QByteArray header = std::exchange(m_header, {});
    // Steps over the length field; feed calls this only once its ':' is there.
    qsizetype at = header.indexOf(':') + 1;
    QByteArray name;
    for (;; ++at) {
        if (at >= header.size())
            return refuse(QStringLiteral("对方发送的文件夹数据格式不对"));
        if (header[at] == ':') {
            // Two colons are one ':' of the name, a single one ends it: "a::b:" gives the name
            // "a:b".
            if (at + 1 < header.size() && header[at + 1] == ':') {
                name += ':';
                ++at;
                continue;
            }
            break;
        }
        name += header[at];
    }
    // Only the first two fields, size and attributes, are used; extended attributes after them are
    // passed over.
    const QList<QByteArray> rest = header.sliced(at + 1).split(':');
    const std::optional<quint64> size =
        rest.size() >= 2 ? hexNumber(rest[0], kMostSizeDigits) : std::nullopt;
    const std::optional<quint64> attributes =
        rest.size() >= 2 ? hexNumber(rest[1], 8) : std::nullopt;
    if (!size || !attributes || name.isEmpty() || !header.endsWith(':'))
        return refuse(QStringLiteral("对方发送的文件夹数据格式不对"));
    Entry entry;
    // The low byte tells the kind of entry; higher bits are ignored.
    switch (*attributes & 0xFF) {
    case FileRegular:
        entry.kind = Kind::File;
        break;
    case FileDirectory:
        entry.kind = Kind::Folder;
        break;
    case FileReturnToParent:
        entry.kind = Kind::Parent;
        break;
    default:
        return refuse(QStringLiteral("对方发送的文件夹数据格式不对"));
    }
    entry.name = decodePeerText(name, m_utf8, m_announced);
    // A size given for a folder or a return is dropped, or the headers after it would be swallowed
    // as file data.
    entry.size = entry.kind == Kind::File ? *size : 0;
    // The first entry is the folder asked for.
    if (!m_started && entry.kind != Kind::Folder)
        return refuse(QStringLiteral("对方发送的文件夹数据格式不对"));
    m_started = true;
    if (entry.kind == Kind::Folder && ++m_depth > kMostDepth)
        return refuse(QStringLiteral("对方发送的文件夹超过%1层").arg(kMostDepth));
    if (!m_onEntry(entry))
        return false;
    // The first entry must be a folder, so the depth is at least 1 here. It reaches 0 when the
    // folder asked for is closed, and feed then refuses further bytes.
    if (entry.kind == Kind::Parent && --m_depth == 0)
        m_done = true;
    m_dataLeft = entry.size;
    return true;
}

// With the name "a", one attribute digit and a time of eight hex digits, `rest` is 39 bytes; with
// the four length digits that makes 43, so the header begins "002b". Padding does not cut: a size
// of more than nine digits is written whole.
QByteArray folderHeader(const QByteArray& name, quint64 size, quint32 attributes, qint64 modified)
{
    const QByteArray time = QByteArray::number(modified, 16);
    const QByteArray rest = ':' + QByteArray(name).replace(":", "::") + ':' +
                            QByteArray::number(size, 16).rightJustified(9, '0') + ':' +
                            QByteArray::number(attributes, 16) + ":14=" + time + ":16=" + time +
                            ':';
    // The length counts its own four hex digits; a header is at most kMostHeaderBytes. The
    // size in nine digits, as iptux writes it.
    return QByteArray::number(rest.size() + 4, 16).rightJustified(4, '0') + rest;
}

} // namespace links::ipmsg
