#pragma once

#include <QString>

namespace cli {

// The text of a message read from a descriptor (standard input), in bounded memory: reading
// stops as soon as the bytes are more than any message could carry.
struct TextInput
{
    enum class Status {
        Read,
        TooLong,   // more bytes than a message can carry; the rest was left unread
        HasNul,    // a NUL byte, which no message can carry (the receiver's text ends there)
        Unreadable // `error` says why
    };
    Status status = Status::Read;
    // With CR LF line breaks, as messages carry them; without the last line break.
    QString text;
    int error = 0;
};

TextInput readTextInput(int fd);

} // namespace cli
