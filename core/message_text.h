#pragma once

#include "links/message.h"

#include <QByteArrayView>
#include <QString>

#include <optional>

// The one text a datagram carries:
//   "|" sender "|于" time kind-phrase CR LF body "——" signature
// It is also what the receiver shows, so it doubles as the display format.

using links::MessageKind;

// The most bytes one UDP datagram over IPv4 can carry.
constexpr qsizetype kMaxMessageBytes = 65507;

// `text` with each line break as CR LF, as messages carry them.
QString withCrLfLineBreaks(const QString& text);

// The local date and time as shown in message headers and history echoes.
QString timeText();

QString buildMessageText(MessageKind kind, const QString& hostName, const QString& time,
                         const QString& body, const QString& signature);

struct ReceivedMessage
{
    QString text;                  // the whole text, shown unchanged
    std::optional<QString> sender; // the second "|" field; none when the text has no "|"
};

// `name` with each bidirectional control character written out as its code ("<U+202E>"),
// for showing: left in, such a character reorders the line around it.
QString visibleName(const QString& name);

// A computer's name (a sender's, one from the LAN) as the list and the target box show it:
// every character that would let it pass for another name is written out as its code
// ("<U+200B>"): controls, direction and zero-width marks, line and paragraph separators,
// spaces other than a plain one inside the name, characters Unicode does not assign, and
// "|" and the backslash, which the message format and Windows names never hold.
QString visibleComputerName(const QString& name);

// Decodes one datagram (up to its first zero byte) and finds the sender in it.
ReceivedMessage parseReceivedDatagram(QByteArrayView datagram);
