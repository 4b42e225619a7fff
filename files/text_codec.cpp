#include "files/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <optional>

namespace platform {

namespace {
const char* const kWireEncoding = "GB18030";
// Qt's encoder sizes its output at four bytes a unit and returns nothing, without an error,
// where that overflows (above 536,870,910 units): long texts go through it in pieces.
constexpr qsizetype kEncodedPiece = 1 << 20;
// GB18030 leaves ASCII as it is, and the converter spends as much on an ASCII character as on
// any other, besides its cost a call: runs of ASCII this long (a history line's separator and
// line ends, a time) are copied instead.
constexpr qsizetype kShortestCopiedAscii = 16;
} // namespace

bool textCodecAvailable()
{
    return QStringEncoder(kWireEncoding).isValid() && QStringDecoder(kWireEncoding).isValid();
}

QByteArray encodeText(const QString& text)
{
    // Made once: opening the converter costs more than encoding a short text.
    thread_local QStringEncoder encoder(kWireEncoding, QStringConverter::Flag::Stateless);
    QByteArray bytes;
    const auto convert = [&bytes](QStringView part) {
        while (!part.isEmpty()) {
            qsizetype length = std::min(kEncodedPiece, part.size());
            // A surrogate pair is one character: it never goes to two pieces.
            if (length < part.size() && part[length - 1].isHighSurrogate() &&
                part[length].isLowSurrogate())
                --length;
            const qsizetype end = bytes.size();
            bytes.resize(end + encoder.requiredSpace(length));
            const char* const written =
                encoder.appendToBuffer(bytes.data() + end, part.first(length));
            bytes.resize(written - bytes.constData());
            part = part.sliced(length);
        }
    };
    const QStringView all(text);
    const char16_t* const end = all.utf16() + all.size();
    const char16_t* converted = all.utf16();
    for (const char16_t* at = converted; at < end;) {
        const char16_t* const ascii = at;
        while (at < end && *at < 0x80)
            ++at;
        if (at - ascii >= kShortestCopiedAscii) {
            convert(QStringView(converted, ascii));
            const qsizetype copiedAt = bytes.size();
            bytes.resize(copiedAt + (at - ascii));
            std::copy(ascii, at, bytes.data() + copiedAt);
            converted = at;
        }
        while (at < end && *at >= 0x80)
            ++at;
    }
    convert(QStringView(converted, end));
    return bytes;
}

QString decodeText(QByteArrayView bytes)
{
    // The converter keeps a character cut off at the end to itself instead of
    // reporting it; a line feed after the data ends such a character as invalid.
    QByteArray terminated;
    terminated.reserve(bytes.size() + 1);
    terminated.append(bytes.data(), bytes.size());
    terminated.append('\n');
    // Made once, as the encoder is; its error mark cannot be reset, so an error makes it anew.
    thread_local std::optional<QStringDecoder> decoder;
    if (!decoder || decoder->hasError())
        decoder.emplace(kWireEncoding, QStringConverter::Flag::Stateless);
    QString text = decoder->decode(terminated);
    text.chop(1);
    if (!decoder->hasError())
        return text;
    // Bytes that are not GB18030 did not come from a peer that follows the protocol; if
    // they are valid UTF-8, that is what their sender spoke. GB18030 goes first because
    // it is the wire encoding: a conforming peer's text always reads exactly as sent,
    // even where its bytes are valid UTF-8 too (GBK "谢谢" is UTF-8 "лл"). The price is
    // that a UTF-8 text whose bytes happen to be valid GB18030 reads as GB18030.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString utf8Text = utf8.decode(bytes);
    return utf8.hasError() ? text : utf8Text;
}

} // namespace platform
