#pragma once

#include "links/message.h"
#include "links/ombrel/wire_format.h"

#include <QDateTime>
#include <QString>

// The texts of messages as the history and the front ends show them.

using links::MessageKind;

// The most bytes a message of the program's own datagrams carries: a front end reading a
// text for one can stop beyond it.
using links::ombrel::kMaxMessageBytes;

// `text` with each line break as CR LF, as messages carry them.
QString withCrLfLineBreaks(const QString& text);

// The local date and time as shown in message headers and history echoes.
QString timeText(const QDateTime& time = QDateTime::currentDateTime());

// "980字节", "1.5 KB", "200.0 MB", "1.0 GB": what a user reads of a file's size.
QString sizeText(quint64 bytes);

// `name` with each bidirectional control character written out as its code ("<U+202E>"),
// for showing: left in, such a character reorders the line around it.
QString visibleName(const QString& name);

// A computer's name (a sender's, one from the LAN) as the list and the target box show it:
// every character that would let it pass for another name is written out as its code
// ("<U+200B>"): controls, direction and zero-width marks, line and paragraph separators,
// spaces other than a plain one inside the name, characters Unicode does not assign, and
// "|" and the backslash, which the message format and Windows names never hold.
QString visibleComputerName(const QString& name);

// One line of the history (the names in it included) as a terminal is to print it: every
// control character (C0 and C1), direction and zero-width mark, line or paragraph separator
// and unassigned character is written out as its code.
QString visibleLine(const QString& line);
