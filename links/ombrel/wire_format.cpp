#include "links/ombrel/wire_format.h"

#include "files/text_codec.h"

namespace links::ombrel {

QString buildMessageText(MessageKind kind, const QString& hostName, const QString& time,
                         const QString& body, const QString& signature)
{
    const QString kindPhrase = kind == MessageKind::Direct ? QStringLiteral("给您发送的信息：")
                                                           : QStringLiteral("发布的广播信息：");
    return u'|' + hostName + QStringLiteral("|于") + time + kindPhrase + QStringLiteral("\r\n") +
           body + QStringLiteral("——") + signature;
}

QByteArray encodeMessage(const OutgoingMessage& message)
{
    return platform::encodeText(buildMessageText(
        message.kind, message.from, message.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
        message.body, message.signature));
}

ReceivedMessage parseReceivedDatagram(QByteArrayView datagram)
{
    // GB18030 never uses a zero byte inside a character, so cutting here is safe.
    const qsizetype end = datagram.indexOf('\0');
    ReceivedMessage message{platform::decodeText(end < 0 ? datagram : datagram.first(end)), {}};

    // Split on "|" into at most three parts: everything after the second "|" stays
    // in the third, so only the first two separators matter.
    const qsizetype first = message.text.indexOf(u'|');
    if (first < 0)
        return message;
    const qsizetype second = message.text.indexOf(u'|', first + 1);
    message.sender = message.text.mid(first + 1, second < 0 ? -1 : second - first - 1);
    return message;
}

} // namespace links::ombrel
