#pragma once

#include "links/ipmsg/attachments.h"
#include "links/ipmsg/packet.h"

#include <QObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace links::ipmsg {

// One connection a peer opened to this computer's TCP 2425 to fetch a file offered to it:
// its request (a GETFILEDATA "offer:file:offset" or GETDIRFILES "offer:file" packet, all
// hex, ended by a NUL), then the file's bytes from that offset, or a folder's header stream
// (folder_stream.h), nested folders and all. Bytes go from the file to the socket by
// sendfile, at most kBudgetBytes an activation: memory stays bounded whatever the size and
// the thread it lives on keeps running. Once all is written it closes its side and waits
// for the peer's close; its end is `ended`.
class Upload final : public QObject
{
    Q_OBJECT

  public:
    // A peer that writes more than this before its NUL asks for nothing we offer.
    static constexpr qsizetype kMostRequestBytes = 2048;
    // What one activation writes at most before the event loop runs again.
    static constexpr qint64 kBudgetBytes = 1 << 20;
    // Folders nested deeper than a receiver reads (FolderStream::kMostDepth) are not sent.
    static constexpr int kMostDepth = 64;

    using Request = FileRequest;
    enum class End {
        Rejected, // it asked for nothing served to it, or went before asking: nothing to tell
        Done,     // all was sent and the peer closed after taking it
        BrokenOff,
        Changed, // the file or folder is no longer what was offered (or cannot be read)
    };

    // Takes over `socket`, a connection accepted from `address`, non-blocking.
    Upload(int socket, QString address, std::chrono::milliseconds longestStall,
           QObject* parent = nullptr);
    ~Upload() override;

    const QString& address() const { return m_address; }
    // Serves the request it told of (`requested`): the file at `path` as offered (`size` and
    // `modified` are checked again now), or a folder, its names encoded as `encoding`.
    void serveFile(const QString& path, quint64 size, qint64 modified, quint64 offset);
    void serveFolder(const QString& path, const QString& name, TextEncoding encoding);
    // Closes at once: the request names nothing offered to this peer.
    void reject();

  signals:
    void requested(const links::ipmsg::FileRequest& request);
    // After it the upload does nothing more; its owner deletes it.
    void ended(links::ipmsg::Upload::End end, const QString& reason);

  private:
    struct Level
    {
        QString path;
        QStringList names;
        int next = 0;
    };

    void onReadable();
    void onWritable();
    void readRequest(QByteArrayView bytes);
    // The next entry of a folder into m_header (and m_file); false when it failed.
    bool nextEntry();
    bool openFile(const QString& path, quint64* size, qint64* modified);
    void startSending();
    void allWritten();
    void onPeerClosed(int error);
    void finish(End end, const QString& reason = {});
    QString brokenReason(const QString& how) const;

    int m_socket;
    QString m_address;
    std::chrono::milliseconds m_longestStall;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_stall;
    QByteArray m_request;
    bool m_asked = false;
    bool m_draining = false;
    bool m_over = false;
    // The file being sent: its descriptor, where it is and where it ends.
    int m_file = -1;
    off_t m_offset = 0;
    off_t m_end = 0;
    // A folder: the header waiting to go, and the folders it is in.
    bool m_folder = false;
    TextEncoding m_encoding = TextEncoding::Utf8;
    QByteArray m_header;
    std::vector<Level> m_levels;
    quint64 m_sent = 0;
    quint64 m_size = 0; // a file's, for the reason of a broken fetch
};

} // namespace links::ipmsg
