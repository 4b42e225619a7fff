// Any bytes a sender can write for a folder asked with GETDIRFILES, in pieces of any size:
// reading them as the folder's stream must neither crash nor read past them, never nest
// deeper than its limit, never hand on more of a file than its header said, and end once.
#include "links/ipmsg/folder_stream.h"

#include <cstddef>
#include <cstdint>

namespace ipmsg = links::ipmsg;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the size of the pieces the rest comes in.
    const qsizetype piece = qsizetype(data[0]) + 1;
    const QByteArrayView bytes(data + 1, qsizetype(size - 1));
    int depth = 0;
    quint64 fileLeft = 0;
    bool ended = false;
    ipmsg::FolderStream stream(
        false, ipmsg::TextEncoding::Unknown,
        [&](const ipmsg::FolderStream::Entry& entry) {
            if (ended || fileLeft != 0 || entry.name.isEmpty())
                __builtin_trap();
            if (entry.kind == ipmsg::FolderStream::Kind::Folder &&
                ++depth > ipmsg::FolderStream::kMostDepth)
                __builtin_trap();
            if (entry.kind == ipmsg::FolderStream::Kind::Parent && --depth == 0)
                ended = true;
            fileLeft = entry.size;
            return true;
        },
        [&](QByteArrayView piece) {
            if (quint64(piece.size()) > fileLeft || piece.isEmpty())
                __builtin_trap();
            fileLeft -= quint64(piece.size());
            return true;
        });
    for (qsizetype at = 0; at < bytes.size(); at += piece)
        if (!stream.feed(bytes.sliced(at, std::min(piece, bytes.size() - at))))
            return 0;
    if (stream.done() != ended)
        __builtin_trap();
    return 0;
}
