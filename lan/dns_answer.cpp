/*
 * Turns the bytes of a DNS response into one PTR name or one IPv4 address. Both readers first go
 * through answerRecords, which walks header, question and answers in wire order with a Reader and
 * gives nothing if a step does not fit. The records keep offsets into the response rather than
 * copies, so the readers must work on the same bytes they passed in. Names go through
 * ares_expand_name and then unescapeName before they are compared or returned.
 */
#include "lan/dns_answer.h"

#include <QList>
#include <QStringDecoder>
#include <QStringList>

#include <ares.h>
#include <ares_nameser.h>

#include <climits>
#include <cstring>

namespace platform::dns {

namespace {

constexpr int kTypeA = 1;
constexpr int kTypePtr = 12;
constexpr int kClassIn = 1;
constexpr quint16 kCacheFlush = 0x8000; // mDNS's top bit of the class

// Wire order is big-endian: bytes 0x01 0x02 read as 258. The caller must know that two bytes are
// there.
quint16 read16(const unsigned char* at)
{
    return quint16(at[0] << 8 | at[1]);
}

// One label's bytes as text; bad UTF-8 and control characters become U+FFFD.
QString labelText(const QByteArray& bytes)
{
    QString text = QStringDecoder(QStringDecoder::Utf8).decode(bytes);
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control)
            c = QChar::ReplacementCharacter;
    }
    return text;
}

// The response's bytes and a read position, every step bounded by its end.
class Reader
{
  public:
    explicit Reader(QByteArrayView response)
        : m_begin(reinterpret_cast<const unsigned char*>(response.data())), m_size(response.size())
    {
    }

    // The name at the read position, expanded by c-ares, and the position past it.
    std::optional<QString> name() { return nameAt(m_at, &m_at); }

    // Works from a given offset and leaves m_at alone unless the caller passes its address as
    // `end`, as name() does. That lets readPtrAnswer expand a name inside record data after the
    // walk is over.
    std::optional<QString> nameAt(qsizetype at, qsizetype* end) const
    {
        // c-ares takes the length as an int, so a larger size would be cut by the cast below.
        if (at >= m_size || m_size > INT_MAX)
            return std::nullopt;
        char* expanded = nullptr;
        long encodedLength = 0;
        // The whole message is passed, not just the rest of it, because compression pointers count
        // from the message's first byte.
        if (ares_expand_name(m_begin + at, m_begin, int(m_size), &expanded, &encodedLength) !=
            ARES_SUCCESS)
            return std::nullopt;
        const std::optional<QString> text =
            unescapeName(QByteArrayView(expanded, strlen(expanded)));
        ares_free_string(expanded);
        // The encoded length covers only the bytes at `at`: a name that is just a compression
        // pointer moves the position by 2, however long its text is.
        if (end)
            *end = at + encodedLength;
        return text;
    }

    // Subtracting from the size, rather than adding count to m_at, cannot overflow. take16() and
    // skip() do no check themselves, so has() must come before them.
    bool has(qsizetype count) const { return count >= 0 && m_size - m_at >= count; }
    quint16 take16()
    {
        const quint16 value = read16(m_begin + m_at);
        m_at += 2;
        return value;
    }
    void skip(qsizetype count) { m_at += count; }
    qsizetype at() const { return m_at; }
    const unsigned char* bytes() const { return m_begin; }

  private:
    const unsigned char* m_begin;
    qsizetype m_size;
    qsizetype m_at = 0;
};

struct Record
{
    QString owner;
    quint16 type = 0;
    // An offset, because a name in the data may point back to earlier parts of the message and
    // can't be expanded from a cut-out copy.
    qsizetype data = 0; // offset of the record's data
    quint16 dataLength = 0;
};

// Checks the header and the question; gives the answer records, or nothing when the
// response is not ours or does not hold together.
std::optional<QList<Record>> answerRecords(QByteArrayView response, quint16 id,
                                           const QString& question)
{
    Reader reader(response);
    if (!reader.has(HFIXEDSZ))
        return std::nullopt;
    const unsigned char* header = reader.bytes();
    // Header: id, flags (QR the top bit), question count, answer count, ...
    if (read16(header) != id || !(header[2] & 0x80) || read16(header + 4) != 1)
        return std::nullopt;
    // The count is only a claim: if the bytes run out before that many records were read, the
    // whole response is dropped, including the records already read.
    const int answers = read16(header + 6);
    reader.skip(HFIXEDSZ);
    const std::optional<QString> asked = reader.name();
    if (!asked || asked->compare(question, Qt::CaseInsensitive) != 0 || !reader.has(QFIXEDSZ))
        return std::nullopt;
    reader.skip(QFIXEDSZ);
    QList<Record> records;
    for (int i = 0; i < answers; ++i) {
        Record record;
        const std::optional<QString> owner = reader.name();
        // This one check covers the ten fixed bytes read below: type 2, class 2, time to live 4,
        // data length 2.
        if (!owner || !reader.has(RRFIXEDSZ))
            return std::nullopt;
        record.owner = *owner;
        record.type = reader.take16();
        // With the top bit cleared, 0x8001 becomes 1 and compares equal to kClassIn.
        const quint16 recordClass = reader.take16() & ~kCacheFlush;
        reader.skip(4); // time to live
        record.dataLength = reader.take16();
        record.data = reader.at();
        // Past this check, data + dataLength lies within the response; readAAnswer relies on that
        // when it reads the address directly.
        if (!reader.has(record.dataLength))
            return std::nullopt;
        reader.skip(record.dataLength);
        // Records of another class are left out only after their data was skipped, so the next
        // record is still found.
        if (recordClass == kClassIn)
            records.append(record);
    }
    return records;
}

} // namespace

// Gathers raw bytes for one label and decodes them together at its end, since a character may span
// several escapes: "\232\180\162" gives the bytes E8 B4 A2, which are one character, 财.
std::optional<QString> unescapeName(QByteArrayView escaped)
{
    QStringList labels;
    QByteArray label;
    for (qsizetype i = 0; i < escaped.size(); ++i) {
        const char c = escaped[i];
        if (c == '.') {
            labels.append(labelText(label));
            label.clear();
            continue;
        }
        if (c != '\\') {
            label += c;
            continue;
        }
        // "\DDD" (three decimal digits, at most 255) or "\" before the character itself.
        if (++i >= escaped.size())
            return std::nullopt;
        // An escaped dot lands here and stays in the label instead of ending it.
        if (escaped[i] < '0' || escaped[i] > '9') {
            label += escaped[i];
            continue;
        }
        if (i + 2 >= escaped.size())
            return std::nullopt;
        int value = 0;
        for (int digit = 0; digit < 3; ++digit, ++i) {
            if (escaped[i] < '0' || escaped[i] > '9')
                return std::nullopt;
            value = value * 10 + (escaped[i] - '0');
        }
        // The digit loop leaves i one past the third digit; the outer loop's ++i would then skip a
        // character.
        --i;
        if (value > 255)
            return std::nullopt;
        label += char(value);
    }
    // Adds the last label, which no dot ends. Empty input gives an empty name, not a failure.
    if (!label.isEmpty() || !labels.isEmpty())
        labels.append(labelText(label));
    return labels.join(u'.');
}

std::optional<QString> readPtrAnswer(QByteArrayView response, quint16 id, const QString& question)
{
    const std::optional<QList<Record>> records = answerRecords(response, id, question);
    if (!records)
        return std::nullopt;
    const Reader reader(response);
    for (const Record& record : *records) {
        if (record.type != kTypePtr || record.owner.compare(question, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype end = 0;
        const std::optional<QString> name = reader.nameAt(record.data, &end);
        // `end` is where the name's own encoding stops, so a name running past its record is
        // refused, while a compression pointer may still lead elsewhere in the message. A record
        // that fails here does not end the search.
        if (name && !name->isEmpty() && end <= record.data + record.dataLength)
            return name;
    }
    return std::nullopt;
}

std::optional<quint32> readAAnswer(QByteArrayView response, quint16 id, const QString& name)
{
    const std::optional<QList<Record>> records = answerRecords(response, id, name);
    if (!records)
        return std::nullopt;
    for (const Record& record : *records) {
        if (record.type == kTypeA && record.dataLength == 4 &&
            record.owner.compare(name, Qt::CaseInsensitive) == 0) {
            const auto* data =
                reinterpret_cast<const unsigned char*>(response.data()) + record.data;
            const quint32 address = quint32(read16(data)) << 16 | read16(data + 2);
            if (address != 0)
                return address;
        }
    }
    return std::nullopt;
}

} // namespace platform::dns
