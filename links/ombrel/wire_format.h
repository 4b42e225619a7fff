#pragma once

#include "links/message.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace links::ombrel {

// The one text a datagram carries, GB18030 on the wire:
//   "|" sender "|于" time kind-phrase CR LF body "——" signature
// It is also what the receiver shows, so it doubles as the display format.

// The most bytes one UDP datagram over IPv4 can carry.
constexpr qsizetype kMaxMessageBytes = 65507;

QString buildMessageText(MessageKind kind, const QString& hostName, const QString& time,
                         const QString& body, const QString& signature);
// The datagram of `message`, encoded.
QByteArray encodeMessage(const OutgoingMessage& message);

struct ReceivedMessage
{
    QString text;                  // the whole text, shown unchanged
    std::optional<QString> sender; // the second "|" field; none when the text has no "|"
};

// Decodes one datagram (up to its first zero byte) and finds the sender in it.
ReceivedMessage parseReceivedDatagram(QByteArrayView datagram);

} // namespace links::ombrel
