// Any datagram a LAN can send to UDP 2425 (or a request on TCP 2425): reading it as an IP
// Messenger packet, its entry its text, the files it offers and the file it asks for must
// neither crash nor read past its end, and a packet read must come back the same from the
// bytes we would build of it.
#include "links/ipmsg/attachments.h"
#include "links/ipmsg/packet.h"

#include <cstddef>
#include <cstdint>

namespace ipmsg = links::ipmsg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView datagram(data, qsizetype(size));
    const std::optional<ipmsg::Packet> packet = ipmsg::parsePacket(datagram);
    if (!packet)
        return 0;
    if (!packet->version.startsWith('1') || packet->version.size() > ipmsg::kMaxHeaderFieldBytes ||
        packet->user.size() > ipmsg::kMaxHeaderFieldBytes ||
        packet->host.size() > ipmsg::kMaxHeaderFieldBytes || packet->user.contains(':') ||
        packet->host.contains(':'))
        __builtin_trap();
    const QByteArray built = ipmsg::buildPacket(*packet);
    if (built.size() <= ipmsg::kMaxPacketBytes) {
        const std::optional<ipmsg::Packet> again = ipmsg::parsePacket(built);
        if (!again || again->version != packet->version || again->number != packet->number ||
            again->user != packet->user || again->host != packet->host ||
            again->command != packet->command || again->extra != packet->extra + '\0')
            __builtin_trap();
    }
    const ipmsg::Entry entry = ipmsg::parseEntry(packet->extra);
    if (entry.nick.size() + entry.group.size() + entry.encoding.size() > packet->extra.size())
        __builtin_trap();
    const QByteArrayView text = ipmsg::messageText(*packet);
    if (text.contains('\0'))
        __builtin_trap();
    for (const ipmsg::TextEncoding announced :
         {ipmsg::TextEncoding::Unknown, ipmsg::TextEncoding::Utf8, ipmsg::TextEncoding::Gb18030})
        ipmsg::decodePeerText(text, packet->has(ipmsg::Utf8Opt), announced);
    ipmsg::decodePeerText(entry.nick, false, ipmsg::encodingNamed(entry.encoding));
    // The files it offers: never more than the limit, each with a name.
    const QByteArrayView offer = ipmsg::afterMessageText(*packet);
    if (text.size() + offer.size() > packet->extra.size())
        __builtin_trap();
    const QList<links::OfferedFile> files =
        ipmsg::parseOfferedFiles(offer, packet->has(ipmsg::Utf8Opt), ipmsg::TextEncoding::Unknown);
    if (files.size() > ipmsg::kMostOfferedFiles)
        __builtin_trap();
    for (const links::OfferedFile& file : files)
        if (file.name.isEmpty() || file.modified < 0)
            __builtin_trap();
    // A request for a file: of its own mode, a folder's from its start.
    if (const std::optional<ipmsg::FileRequest> request = ipmsg::parseFileRequest(*packet))
        if (request->folder != (packet->mode() == ipmsg::GetDirFiles) ||
            (request->folder && request->offset != 0) ||
            (!request->folder && packet->mode() != ipmsg::GetFileData))
            __builtin_trap();
    return 0;
}
