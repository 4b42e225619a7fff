// Any bytes a peer can send: decoding and finding the sender must neither crash nor
// lose the text's shape.
#include "links/ombrel/wire_format.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView datagram(data, qsizetype(size));
    const links::ombrel::ReceivedMessage message = links::ombrel::parseReceivedDatagram(datagram);

    const void* zero = std::memchr(data, 0, size);
    const std::size_t read =
        zero ? std::size_t(static_cast<const std::uint8_t*>(zero) - data) : size;
    // No byte gives more than one UTF-16 unit, nothing after the first zero byte is read.
    if (std::size_t(message.text.size()) > read || message.text.contains(QChar(u'\0')))
        __builtin_trap();
    // A sender exactly when the text has a "|", and it never holds one itself.
    if (message.sender.has_value() != message.text.contains(u'|'))
        __builtin_trap();
    if (message.sender &&
        (message.sender->contains(u'|') || !message.text.contains(*message.sender)))
        __builtin_trap();
    return 0;
}
