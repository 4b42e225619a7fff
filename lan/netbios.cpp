#include "lan/netbios.h"

#include "files/text_codec.h"

#include <QtEndian>

#include <algorithm>

namespace platform::netbios {

namespace {

constexpr quint16 kResponse = 0x8000;
constexpr quint16 kOpcodeMask = 0x7800;
constexpr quint16 kResultCodeMask = 0x000F;
constexpr quint16 kRecursionDesired = 0x0100;
constexpr quint16 kBroadcast = 0x0010;

constexpr quint16 kTypeNameQuery = 0x0020;
constexpr quint16 kTypeNodeStatus = 0x0021;
constexpr quint16 kClassInternet = 0x0001;

// Name flags, in node status tables and in name query answers alike.
constexpr quint16 kGroupName = 0x8000;
constexpr quint16 kBeingReleased = 0x1000;
constexpr quint16 kInConflict = 0x0800;

constexpr qsizetype kNameLength = 15; // then one byte of suffix
constexpr char kWorkstationSuffix = '\0';
constexpr qsizetype kStatusEntrySize = kNameLength + 1 + 2;
constexpr qsizetype kAddressEntrySize = 2 + 4;

// Reads fields front to back. Once a read runs past the end everything reads as empty
// or zero and ok() stays false, so a parser checks ok() where it decides.
class Reader
{
  public:
    explicit Reader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    QByteArrayView take(qsizetype count)
    {
        if (!m_ok || count > m_bytes.size() - m_at) {
            m_ok = false;
            return {};
        }
        const QByteArrayView part = m_bytes.sliced(m_at, count);
        m_at += count;
        return part;
    }

    quint8 number8()
    {
        const QByteArrayView field = take(1);
        return m_ok ? quint8(field[0]) : 0;
    }

    quint16 number16()
    {
        const QByteArrayView field = take(2);
        return m_ok ? qFromBigEndian<quint16>(field.data()) : 0;
    }

    quint32 number32()
    {
        const QByteArrayView field = take(4);
        return m_ok ? qFromBigEndian<quint32>(field.data()) : 0;
    }

    // A name's bytes as they stand, labels up to the empty one. Compression pointers are
    // refused: these answers carry their names whole.
    QByteArrayView name()
    {
        const qsizetype start = m_at;
        qsizetype total = 0;
        for (quint8 length = number8(); m_ok && length != 0; length = number8()) {
            total += 1 + length;
            if (length > 63 || total > 255) {
                m_ok = false;
                break;
            }
            take(length);
        }
        return m_ok ? m_bytes.sliced(start, m_at - start) : QByteArrayView();
    }

  private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

struct Record
{
    QByteArrayView name;
    QByteArrayView data;
};

// The first answer record of `answer`, when it is a positive answer to our query
// `transactionId` and the record has the type asked for.
std::optional<Record> firstAnswer(QByteArrayView answer, quint16 transactionId, quint16 type)
{
    Reader in(answer);
    const quint16 id = in.number16();
    const quint16 flags = in.number16();
    const quint16 questions = in.number16();
    const quint16 answers = in.number16();
    in.take(4); // authority and additional counts; nothing there is used
    if (!in.ok() || id != transactionId || !(flags & kResponse) ||
        (flags & (kOpcodeMask | kResultCodeMask)) != 0 || answers == 0)
        return std::nullopt;
    for (quint16 i = 0; i < questions && in.ok(); ++i) {
        in.name();
        in.take(4); // type and class
    }
    Record record;
    record.name = in.name();
    const quint16 recordType = in.number16();
    const quint16 recordClass = in.number16();
    in.take(4); // time to live
    record.data = in.take(in.number16());
    if (!in.ok() || recordType != type || recordClass != kClassInternet)
        return std::nullopt;
    return record;
}

// The first-level encoding of a 16-byte NetBIOS name: each byte as two letters from 'A'.
QByteArray encodedName(QByteArrayView sixteenBytes)
{
    QByteArray name;
    name.append(char(2 * sixteenBytes.size()));
    for (const char byte : sixteenBytes) {
        name.append(char('A' + (quint8(byte) >> 4)));
        name.append(char('A' + (quint8(byte) & 0x0F)));
    }
    name.append('\0');
    return name;
}

bool hasControlCharacter(QByteArrayView bytes)
{
    return std::any_of(bytes.begin(), bytes.end(), [](char byte) { return quint8(byte) < 0x20; });
}

std::optional<QByteArray> encodedWorkstationName(const QString& name)
{
    const QByteArray bytes = encodeText(name.toUpper());
    if (bytes.isEmpty() || bytes.size() > kNameLength || bytes.contains('.') ||
        hasControlCharacter(bytes))
        return std::nullopt;
    return encodedName(bytes.leftJustified(kNameLength, ' ') + kWorkstationSuffix);
}

void appendNumber16(QByteArray& message, quint16 value)
{
    message.append(char(value >> 8));
    message.append(char(value & 0xFF));
}

QByteArray question(quint16 transactionId, quint16 flags, QByteArrayView name, quint16 type)
{
    QByteArray message;
    // One question; no answer, authority or additional records.
    for (const quint16 field :
         {transactionId, flags, quint16(1), quint16(0), quint16(0), quint16(0)})
        appendNumber16(message, field);
    message.append(name);
    appendNumber16(message, type);
    appendNumber16(message, kClassInternet);
    return message;
}

} // namespace

QByteArray nodeStatusRequest(quint16 transactionId)
{
    // The wildcard name "*", padded with zero bytes, which every computer answers to.
    return question(transactionId, 0, encodedName(QByteArray("*").leftJustified(16, '\0')),
                    kTypeNodeStatus);
}

std::optional<QByteArray> nameQueryRequest(const QString& name, quint16 transactionId)
{
    const std::optional<QByteArray> encoded = encodedWorkstationName(name);
    if (!encoded)
        return std::nullopt;
    return question(transactionId, kRecursionDesired | kBroadcast, *encoded, kTypeNameQuery);
}

std::optional<QString> parseNodeStatusWorkstationName(QByteArrayView answer, quint16 transactionId)
{
    const std::optional<Record> record = firstAnswer(answer, transactionId, kTypeNodeStatus);
    if (!record)
        return std::nullopt;
    Reader status(record->data);
    const quint8 count = status.number8();
    // A count larger than the table makes the whole answer suspect, not just its tail.
    Reader table(status.take(count * kStatusEntrySize));
    if (!status.ok())
        return std::nullopt;
    for (quint8 i = 0; i < count; ++i) {
        QByteArrayView name = table.take(kNameLength);
        const char suffix = char(table.number8());
        const quint16 flags = table.number16();
        if (suffix != kWorkstationSuffix || (flags & (kGroupName | kBeingReleased | kInConflict)))
            continue;
        while (name.endsWith(' '))
            name.chop(1);
        if (!name.isEmpty() && !hasControlCharacter(name))
            return decodeText(name);
    }
    return std::nullopt;
}

std::optional<QString> parseNameQueryAddress(QByteArrayView answer, quint16 transactionId,
                                             const QString& name)
{
    const std::optional<QByteArray> asked = encodedWorkstationName(name);
    const std::optional<Record> record = firstAnswer(answer, transactionId, kTypeNameQuery);
    if (!asked || !record || record->name != QByteArrayView(*asked) ||
        record->data.size() % kAddressEntrySize != 0)
        return std::nullopt;
    Reader entries(record->data);
    while (!entries.atEnd()) {
        const quint16 flags = entries.number16();
        const quint32 address = entries.number32();
        if (!(flags & kGroupName) && address != 0)
            return QStringLiteral("%1.%2.%3.%4")
                .arg(address >> 24)
                .arg((address >> 16) & 0xFF)
                .arg((address >> 8) & 0xFF)
                .arg(address & 0xFF);
    }
    return std::nullopt;
}

} // namespace platform::netbios
