#include "files/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>

namespace platform {

namespace {
const char* const kWireEncoding = "GB18030";
// Qt's encoder sizes its output at four bytes a unit and returns nothing, without an error,
// where that overflows (above 536,870,910 units): long texts go through it in pieces.
constexpr qsizetype kEncodedPiece = 1 << 20;
constexpr qsizetype kLongestCode = 4;

QStringEncoder& wireEncoder()
{
    // Made once: opening the converter costs more than encoding a short text.
    thread_local QStringEncoder encoder(kWireEncoding, QStringConverter::Flag::Stateless);
    return encoder;
}

// Appends the converter's bytes for `text` to `bytes`.
void convert(QStringView text, QByteArray& bytes)
{
    while (!text.isEmpty()) {
        qsizetype length = std::min(kEncodedPiece, text.size());
        // A surrogate pair is one character: it never goes to two pieces.
        if (length < text.size() && text[length - 1].isHighSurrogate() &&
            text[length].isLowSurrogate())
            --length;
        const qsizetype end = bytes.size();
        bytes.resize(end + wireEncoder().requiredSpace(length));
        const char* const written =
            wireEncoder().appendToBuffer(bytes.data() + end, text.first(length));
        bytes.resize(written - bytes.constData());
        text = text.sliced(length);
    }
}

// The converter's bytes for each character of the Basic Multilingual Plane, taken from it a
// block of 256 characters at a time, the first time a character of the block is encoded.
// The converter spends some 35 instructions on a character and 900 on a call, so a text of
// Chinese mixed with short ASCII runs (a message's header) costs several times what a table
// costs. GB18030 has no state: a character's bytes are the same alone and within a text.
class BmpCodes
{
  public:
    struct Code
    {
        quint8 length = 0; // none: the converter's, a character at a time
        char bytes[kLongestCode];
    };

    // None for a surrogate and for what the table lacks.
    const Code* find(char16_t character)
    {
        if (QChar::isSurrogate(character))
            return nullptr;
        std::unique_ptr<Block>& block = m_blocks[character >> 8];
        if (!block)
            block = blockFrom(char16_t(character & 0xFF00));
        const Code& code = (*block)[character & 0xFF];
        return code.length > 0 ? &code : nullptr;
    }

  private:
    using Block = std::array<Code, 256>;

    // A block's bytes, told apart by GB18030's forms: one byte below 0x80, four bytes where
    // the second is a digit, two otherwise. Never a block of surrogates: they are no
    // characters of their own.
    static std::unique_ptr<Block> blockFrom(char16_t first)
    {
        auto block = std::make_unique<Block>();
        QString characters(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            characters[i] = QChar(char16_t(first + i));
        QByteArray bytes;
        convert(characters, bytes);
        qsizetype at = 0;
        for (Code& code : *block) {
            const auto byte = [&](qsizetype offset) {
                return at + offset < bytes.size() ? quint8(bytes[at + offset]) : 0;
            };
            code.length = byte(0) < 0x80 ? 1 : byte(1) >= '0' && byte(1) <= '9' ? 4 : 2;
            if (at + code.length > bytes.size())
                return std::make_unique<Block>();
            std::copy_n(bytes.constData() + at, code.length, code.bytes);
            at += code.length;
        }
        // Anything else than those forms: the converter's, character by character.
        return at == bytes.size() ? std::move(block) : std::make_unique<Block>();
    }

    std::array<std::unique_ptr<Block>, 256> m_blocks;
};

} // namespace

bool textCodecAvailable()
{
    return QStringEncoder(kWireEncoding).isValid() && QStringDecoder(kWireEncoding).isValid();
}

QByteArray encodeText(const QString& text)
{
    thread_local BmpCodes threadCodes;
    BmpCodes& codes = threadCodes;
    QByteArray bytes;
    const char16_t* at = reinterpret_cast<const char16_t*>(text.utf16());
    const char16_t* const end = at + text.size();
    while (at < end) {
        // What the table has, a piece at a time, written into room for the longest codes.
        const char16_t* const pieceEnd = at + std::min(kEncodedPiece, qsizetype(end - at));
        const qsizetype start = bytes.size();
        bytes.resize(start + kLongestCode * (pieceEnd - at));
        char* out = bytes.data() + start;
        for (; at < pieceEnd; ++at) {
            // GB18030 leaves ASCII as it is.
            if (*at < 0x80) {
                *out++ = char(*at);
                continue;
            }
            const BmpCodes::Code* const code = codes.find(*at);
            if (!code)
                break;
            // Each character has room for the longest code.
            std::memcpy(out, code->bytes, kLongestCode);
            out += code->length;
        }
        bytes.resize(out - bytes.constData());
        // Characters beyond the plane (surrogate pairs), a lone surrogate, one the table
        // lacks: the converter's.
        const char16_t* const unconverted = at;
        while (at < end && *at >= 0x80 && !codes.find(*at))
            ++at;
        // The converter reads a lone high surrogate as such only with the character after it.
        if (at < end && at > unconverted && QChar::isHighSurrogate(at[-1]))
            ++at;
        convert(QStringView(unconverted, at), bytes);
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
