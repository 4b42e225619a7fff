#include "cli/text_input.h"

#include "core/message_text.h"

#include <QByteArray>

#include <cerrno>
#include <unistd.h>

namespace cli {

namespace {

// The most UTF-8 bytes a message could be made of: each character takes at least two
// thirds as many bytes in GB18030 as in UTF-8 (three for a Chinese character, two on the
// wire), so more than this is more than a message's bytes whatever the text is.
constexpr qsizetype kMostInputBytes = kMaxMessageBytes * 3 / 2;
constexpr qsizetype kReadSize = 64 * 1024;

} // namespace

TextInput readTextInput(int fd)
{
    QByteArray bytes;
    qsizetype size = 0;
    for (;;) {
        bytes.resize(std::min(size + kReadSize, kMostInputBytes + 1));
        const ssize_t read = ::read(fd, bytes.data() + size, size_t(bytes.size() - size));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return {TextInput::Status::Unreadable, {}, errno};
        if (read == 0)
            break;
        if (QByteArrayView(bytes.constData() + size, read).contains('\0'))
            return {TextInput::Status::HasNul, {}, 0};
        size += read;
        if (size > kMostInputBytes)
            return {TextInput::Status::TooLong, {}, 0};
    }
    bytes.truncate(size);
    QString text = QString::fromLocal8Bit(bytes);
    // A file or `echo` ends its last line with a break that is no part of the message.
    if (text.endsWith(u'\n'))
        text.chop(text.endsWith(QStringLiteral("\r\n")) ? 2 : 1);
    return {TextInput::Status::Read, withCrLfLineBreaks(text), 0};
}

} // namespace cli
