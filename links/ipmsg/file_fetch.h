#pragma once

#include "links/ipmsg/attachments.h"
#include "links/ipmsg/folder_stream.h"
#include "links/link.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include <chrono>

namespace links::ipmsg {

// One offered file fetched from its sender: a TCP connection to the sender's port 2425, the
// request (GETFILEDATA "offer:file:offset", all hex), and then the file's bytes, which the
// sender writes and nothing else. The file is made new in the chosen folder (under a safe
// name, never over another file) and kept only when every offered byte came: a connection
// that fails, closes early, sends more than offered or falls silent ends in `failed` with
// the reason and the partial file removed. Memory stays bounded whatever the size (the
// socket reads at most kBufferBytes ahead of the disk); nothing waits: the socket is read
// as data comes, on the thread the fetch lives on.
class FileFetch final : public links::FileFetch
{
    Q_OBJECT

  public:
    struct Request
    {
        QString address; // the sender's, dotted IPv4
        quint16 port = kPort;
        QByteArray packet; // GETFILEDATA (GETDIRFILES for a folder), built by the link
        // How the sender's names are encoded, for a folder's entries.
        TextEncoding announced = TextEncoding::Unknown;
        OfferedFile file;
        QString folder; // the user's choice
    };

    // How long the sender may send nothing (while connecting, too) before the fetch ends.
    static constexpr std::chrono::milliseconds kLongestSilence{30000};
    // What one read takes from the socket, and so the most a fetch holds in memory.
    static constexpr qint64 kBufferBytes = 1 << 20;

    explicit FileFetch(Request request, std::chrono::milliseconds longestSilence = kLongestSilence,
                       QObject* parent = nullptr);
    ~FileFetch() override;

    const Request& request() const { return m_request; }
    // Checks the disk, makes the file and connects.
    void start() override;
    // The partial file, or the folder made for it, removed.
    void cancel() override;

  private:
    void begin();
    void onConnected();
    void onReadable();
    void closeSocket();
    void fail(const QString& reason);
    void finish();
    bool writeOut(const char* data, qint64 size);
    // A file made new in `folder` with room for `size` bytes, open as m_fd; false (failed)
    // where it could not be.
    bool openFile(const QString& folder, const QString& name, quint64 size);
    bool closeFile();
    // Removes what was made: the partial file, the folder.
    void discard();
    // A folder's entries and bytes as they come.
    bool onEntry(const FolderStream::Entry& entry);
    bool onFolderData(QByteArrayView bytes);

    Request m_request;
    std::chrono::milliseconds m_longestSilence;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_connecting;
    std::unique_ptr<QSocketNotifier> m_readable;
    QTimer m_silence;
    int m_fd = -1;
    QString m_path;
    QByteArray m_chunk;
    // A folder: its stream, the folder made for it (removed whole where the fetch fails),
    // the folders it is in now, and what is left of the file it writes.
    std::unique_ptr<FolderStream> m_stream;
    QString m_top;
    QStringList m_folders;
    quint64 m_fileLeft = 0;
    quint64 m_received = 0;
    quint64 m_nextReport = 0;
    bool m_over = false;
};

} // namespace links::ipmsg
