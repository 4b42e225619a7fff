// Any datagram a LAN can send to an mDNS question: reading it must neither crash nor read
// past its end, and a name it gives must be readable text, never c-ares' escapes.
#include "lan/dns_answer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView response(data, qsizetype(size));
    // The datagram's own first bytes as the id expected, so the search gets past it.
    const quint16 id = size >= 2 ? quint16(data[0] << 8 | data[1]) : 0;

    for (const QString& question :
         {QStringLiteral("41.0.78.10.in-addr.arpa"), QStringLiteral("财务部的电脑.local"),
          QStringLiteral("DESKTOP-AB12CD")}) {
        if (const std::optional<QString> name =
                platform::dns::readPtrAnswer(response, id, question)) {
            if (name->isEmpty())
                __builtin_trap();
            for (const QChar c : *name) {
                if (c.category() == QChar::Other_Control)
                    __builtin_trap();
            }
        }
        if (const std::optional<quint32> address =
                platform::dns::readAAnswer(response, id, question)) {
            if (*address == 0)
                __builtin_trap();
        }
        // An answer with any other transaction id is never taken.
        if (platform::dns::readPtrAnswer(response, quint16(id + 1), question) ||
            platform::dns::readAAnswer(response, quint16(id + 1), question))
            __builtin_trap();
    }
    platform::dns::unescapeName(response);
    return 0;
}
