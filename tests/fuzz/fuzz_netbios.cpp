// Any datagram a LAN can send to a NetBIOS question: reading it must neither crash nor
// read past its end, and what it gives must look like what was asked for.
#include "lan/netbios.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView answer(data, qsizetype(size));
    // The datagram's own first bytes as the id expected, so the search gets past it.
    const quint16 id = size >= 2 ? quint16(data[0] << 8 | data[1]) : 0;

    if (const std::optional<QString> name =
            platform::netbios::parseNodeStatusWorkstationName(answer, id)) {
        // At most 15 bytes, none of them padding; no byte gives more than one UTF-16 unit.
        if (name->isEmpty() || name->size() > 15 || name->endsWith(u' '))
            __builtin_trap();
    }
    if (const std::optional<QString> address =
            platform::netbios::parseNameQueryAddress(answer, id, QStringLiteral("WINBOX"))) {
        const QStringList parts = address->split(u'.');
        bool numbers = parts.size() == 4;
        for (const QString& part : parts)
            numbers = numbers && part.toUInt() <= 255 && !part.isEmpty();
        if (!numbers || *address == QStringLiteral("0.0.0.0"))
            __builtin_trap();
    }
    // An answer with any other transaction id is never taken.
    if (platform::netbios::parseNodeStatusWorkstationName(answer, quint16(id + 1)) ||
        platform::netbios::parseNameQueryAddress(answer, quint16(id + 1), QStringLiteral("WINBOX")))
        __builtin_trap();
    return 0;
}
