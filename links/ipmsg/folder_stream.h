#pragma once

#include "links/ipmsg/attachments.h"
#include "links/ipmsg/packet.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace links::ipmsg {

// The stream a sender writes for a folder asked with GETDIRFILES: entries one after another,
// each a header
//   headerSize ":" name ":" size ":" attr [":" extended]... ":"
// (headerSize: the header's own length in hex, this field and the last ':' included; size
// and attr hex), a file's header followed by its `size` bytes. A folder's entry goes into
// it; an entry of kind "return to parent" (named ".") comes back out; the stream ends when
// it comes back out of the folder asked for.
class FolderStream
{
  public:
    enum class Kind { File, Folder, Parent };
    struct Entry
    {
        Kind kind;
        QString name; // decoded; as the sender wrote it
        quint64 size = 0;
    };
    // What the reader does with each entry and each piece of a file's bytes; false stops the
    // stream (the reader's own reason).
    using OnEntry = std::function<bool(const Entry& entry)>;
    using OnData = std::function<bool(QByteArrayView bytes)>;

    // A header longer than this is no sender's (names are at most 1,024 bytes).
    static constexpr qsizetype kMostHeaderBytes = 2048;
    // Folders nested deeper than this are no one's.
    static constexpr int kMostDepth = 64;

    FolderStream(bool utf8, TextEncoding announced, OnEntry onEntry, OnData onData);

    // Reads `bytes`; false when the stream is not well formed (reason()) or a callback
    // stopped it. Bytes after the end are refused.
    bool feed(QByteArrayView bytes);
    bool done() const { return m_done; }
    QString reason() const { return m_reason; }

  private:
    bool readHeader();
    bool refuse(const QString& reason);

    bool m_utf8;
    TextEncoding m_announced;
    OnEntry m_onEntry;
    OnData m_onData;
    QByteArray m_header;
    quint64 m_dataLeft = 0;
    int m_depth = 0;
    bool m_started = false;
    bool m_done = false;
    QString m_reason;
};

// One header of that stream, as a sender writes it: `name` already encoded for the peer
// (each ':' doubled here), `size` a file's (0 for the others), `attributes` FileRegular,
// FileDirectory or FileReturnToParent (named "."), with its time of last change (seconds
// since 1970) as the extended attributes 14 and 16 (IP Messenger's modification and
// creation times).
QByteArray folderHeader(const QByteArray& name, quint64 size, quint32 attributes, qint64 modified);

} // namespace links::ipmsg
