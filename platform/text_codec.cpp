#include "platform/text_codec.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

namespace {
const char* const kWireEncoding = "GB18030";
}

bool textCodecAvailable()
{
    return QStringEncoder(kWireEncoding).isValid() && QStringDecoder(kWireEncoding).isValid();
}

QByteArray encodeText(const QString& text)
{
    QStringEncoder encoder(kWireEncoding);
    return encoder.encode(text);
}

QString decodeText(QByteArrayView bytes)
{
    // The converter keeps a character cut off at the end to itself instead of
    // reporting it; a line feed after the data ends such a character as invalid.
    QByteArray terminated;
    terminated.reserve(bytes.size() + 1);
    terminated.append(bytes.data(), bytes.size());
    terminated.append('\n');
    QStringDecoder decoder(kWireEncoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(terminated);
    text.chop(1);
    return text;
}

} // namespace platform
