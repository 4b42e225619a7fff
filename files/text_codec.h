#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Texts travel on the wire and in saved files as GB18030, which gives every GBK
// character the same bytes as GBK. Inside the program texts are always QString.
namespace platform {

bool textCodecAvailable();

QByteArray encodeText(const QString& text);

// Stateless: each call decodes its bytes alone. Bytes that are not GB18030 but are
// valid UTF-8 are read as UTF-8; otherwise invalid sequences become U+FFFD.
QString decodeText(QByteArrayView bytes);

} // namespace platform
