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
    for (qsizetype start = 0; start < text.size();) {
        qsizetype length = std::min(kEncodedPiece, text.size() - start);
        // A surrogate pair is one character: it never goes to two pieces.
        if (start + length < text.size() && text.at(start + length - 1).isHighSurrogate() &&
            text.at(start + length).isLowSurrogate())
            --length;
        bytes += encoder.encode(QStringView(text).sliced(start, length));
        start += length;
    }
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
