/*
 * Downloads one offered file or folder over a non-blocking TCP socket, driven by the event loop.
 * start() queues begin(), which makes the local file or folder and connects; onConnected() sends
 * the request, and onReadable() takes what arrives. A file's bytes go straight to m_fd; a folder's
 * go through m_stream, whose callbacks onEntry() and onFolderData() open, fill and close its files
 * in turn. The fetch ends in finish(), fail() or cancel(), and m_over then keeps a later call from
 * removing a kept result.
 */
#include "links/ipmsg/file_fetch.h"

#include "files/new_file.h"

#include <QDir>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace links::ipmsg {

namespace {

// Progress is reported this many times over a file: a bar's steps.
constexpr quint64 kReports = 100;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FileFetch::FileFetch(Request request, std::chrono::milliseconds longestSilence, QObject* parent)
    : links::FileFetch(parent), m_request(std::move(request)), m_longestSilence(longestSilence)
{
    m_silence.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, [this] {
        fail(tr("%1 秒内没有收到对方的数据，文件没有收完").arg(m_longestSilence.count() / 1000.0));
    });
}

FileFetch::~FileFetch()
{
    closeSocket();
    if (!m_over)
        discard();
}

void FileFetch::discard()
{
    m_over = true;
    // m_path is removed only while m_fd is open, so closeFile(), which clears m_fd first, has to
    // remove a failed file itself.
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
        QFile::remove(m_path);
    }
    // A folder is removed whole: it was made new for this fetch and holds only its files.
    if (!m_top.isEmpty())
        QDir(m_top).removeRecursively();
}

void FileFetch::start()
{
    // Every outcome by a signal, after start() returned.
    QMetaObject::invokeMethod(this, &FileFetch::begin, Qt::QueuedConnection);
}

void FileFetch::cancel()
{
    m_silence.stop();
    closeSocket();
    if (!m_over)
        discard();
}

void FileFetch::begin()
{
    // A cancel() between start() and this queued call has set m_over, and then nothing may be made
    // on the disk.
    if (m_over)
        return;
    if (m_request.file.folder) {
        const platform::NewFile made = platform::createNewFolder(
            m_request.folder, platform::safeLocalName(m_request.file.name));
        if (made.error != 0) {
            fail(tr("无法在 %1 中创建文件夹：%2").arg(m_request.folder, systemReason(made.error)));
            return;
        }
        m_top = made.path;
        m_stream = std::make_unique<FolderStream>(
            false, m_request.announced,
            [this](const FolderStream::Entry& entry) { return onEntry(entry); },
            [this](QByteArrayView bytes) { return onFolderData(bytes); });
    } else if (!openFile(m_request.folder, m_request.file.name, m_request.file.size)) {
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(m_request.port);
    if (inet_pton(AF_INET, m_request.address.toLatin1().constData(), &peer.sin_addr) != 1) {
        fail(tr("%1 不是 IPv4 地址").arg(m_request.address));
        return;
    }
    m_socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // A non-blocking connect normally gives EINPROGRESS; the socket turns writable once the
    // attempt has ended, well or not, and onConnected() reads from SO_ERROR which it was.
    if (m_socket < 0 ||
        (::connect(m_socket, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0 &&
         errno != EINPROGRESS)) {
        fail(tr("与 %1 的文件传送连接出错：%2").arg(m_request.address, systemReason(errno)));
        return;
    }
    m_silence.start(m_longestSilence);
    m_connecting = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
    connect(m_connecting.get(), &QSocketNotifier::activated, this, &FileFetch::onConnected);
}

bool FileFetch::openFile(const QString& folder, const QString& name, quint64 size)
{
    const qint64 free = platform::freeBytes(folder);
    // A negative count skips the check; cast to unsigned it would pass for a huge amount of room.
    if (free >= 0 && quint64(free) < size) {
        fail(tr("磁盘空间不足：文件有 %1 字节，%2 只剩 %3 字节").arg(size).arg(folder).arg(free));
        return false;
    }
    const platform::NewFile made = platform::createNewFile(folder, platform::safeLocalName(name));
    if (made.fd < 0) {
        fail(tr("无法在 %1 中创建文件：%2").arg(folder, systemReason(made.error)));
        return false;
    }
    // Set before the room is reserved, so that a failure there lets discard() close and remove the
    // new file.
    m_fd = made.fd;
    m_path = made.path;
    // The room for the whole file is taken now, so a disk that fills meanwhile ends the fetch
    // here rather than after minutes of data.
    if (size > 0 && fallocate(m_fd, 0, 0, off_t(size)) != 0 && errno != EOPNOTSUPP) {
        fail(tr("无法为 %1 预留 %2 字节：%3").arg(m_path).arg(size).arg(systemReason(errno)));
        return false;
    }
    return true;
}

bool FileFetch::closeFile()
{
    // close() can be the first to report a failed write, so a file counts as complete only after
    // it. errno is saved before removing the file can change it.
    const int closed = close(m_fd);
    const int error = errno;
    m_fd = -1;
    if (closed != 0) {
        QFile::remove(m_path);
        fail(tr("无法写入 %1：%2").arg(m_path, systemReason(error)));
        return false;
    }
    return true;
}

// m_folders is the path from m_top to the folder now being filled, its last element taking the new
// entries. For a folder holding file x and a subfolder B with file y, it grows to [top] for x, to
// [top, top/B] for y, and each Parent entry drops one. A File or Parent entry therefore needs a
// folder still open.
bool FileFetch::onEntry(const FolderStream::Entry& entry)
{
    switch (entry.kind) {
    case FolderStream::Kind::Folder: {
        // The first is the folder asked for, made already under the user's name for it.
        if (m_folders.isEmpty()) {
            m_folders.append(m_top);
            return true;
        }
        const platform::NewFile made =
            platform::createNewFolder(m_folders.constLast(), platform::safeLocalName(entry.name));
        if (made.error != 0) {
            fail(tr("无法在 %1 中创建文件夹：%2")
                     .arg(m_folders.constLast(), systemReason(made.error)));
            return false;
        }
        m_folders.append(made.path);
        return true;
    }
    case FolderStream::Kind::Parent:
        m_folders.removeLast();
        return true;
    case FolderStream::Kind::File:
        if (!openFile(m_folders.constLast(), entry.name, entry.size))
            return false;
        // An empty file has no last byte on which onFolderData() could close it, so it is closed
        // here.
        m_fileLeft = entry.size;
        return m_fileLeft > 0 || closeFile();
    }
    return false;
}

bool FileFetch::onFolderData(QByteArrayView bytes)
{
    if (!writeOut(bytes.data(), bytes.size()))
        return false;
    // With 10 bytes left, pieces of 6 and 4 leave 4 and then 0, which closes the file. The count
    // is unsigned, so a piece must not run past the file's end.
    m_fileLeft -= quint64(bytes.size());
    return m_fileLeft > 0 || closeFile();
}

void FileFetch::onConnected()
{
    m_connecting.reset();
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    // The request is one short packet: it fits an empty socket's send buffer whole.
    if (error == 0 && send(m_socket, m_request.packet.constData(), size_t(m_request.packet.size()),
                           MSG_NOSIGNAL) != m_request.packet.size())
        error = errno != 0 ? errno : EIO;
    if (error != 0) {
        fail(tr("与 %1 的文件传送连接出错：%2").arg(m_request.address, systemReason(error)));
        return;
    }
    m_silence.start(m_longestSilence);
    // An empty file is complete once the request is out; waiting to read would take the sender's
    // close for a failure. A folder's size says nothing about its contents, so it always reads on.
    if (!m_stream && m_request.file.size == 0) {
        finish();
        return;
    }
    m_readable = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &FileFetch::onReadable);
}

void FileFetch::closeSocket()
{
    m_connecting.reset();
    m_readable.reset();
    if (m_socket >= 0)
        close(m_socket);
    m_socket = -1;
}

void FileFetch::onReadable()
{
    if (m_over)
        return;
    m_silence.start(m_longestSilence);
    const quint64 size = m_request.file.size;
    if (m_chunk.isEmpty())
        m_chunk.resize(kBufferBytes);
    // What has come, up to a buffer's worth, then back to the event loop.
    const ssize_t got = read(m_socket, m_chunk.data(), size_t(m_chunk.size()));
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got < 0) {
        fail(tr("与 %1 的文件传送连接出错：%2").arg(m_request.address, systemReason(errno)));
        return;
    }
    // finish() runs on the last byte without waiting for the sender to close, so a close seen here
    // came too early.
    if (got == 0) {
        fail(m_stream ? tr("对方在文件夹发送完之前关闭了连接，文件夹没有收完")
                      : tr("对方在发送 %1 字节中的 %2 字节后关闭了连接，文件没有收完")
                            .arg(size)
                            .arg(m_received));
        return;
    }
    if (m_stream) {
        m_received += quint64(got);
        // Where a callback has already called fail(), the call below finds m_over set and returns,
        // so the first and more exact reason is the one reported.
        if (!m_stream->feed(QByteArrayView(m_chunk.constData(), got))) {
            fail(m_stream->reason());
            return;
        }
        if (m_stream->done())
            finish();
        return;
    }
    // m_received never exceeds size, which keeps the subtraction from wrapping. A chunk with too
    // much is refused before any of it is written.
    if (quint64(got) > size - m_received) {
        fail(tr("对方发送的数据多于它提供的 %1 字节").arg(size));
        return;
    }
    if (!writeOut(m_chunk.constData(), got))
        return;
    m_received += quint64(got);
    if (m_received >= m_nextReport || m_received == size) {
        // For 1000 bytes the next report is due 10 bytes on; below 100 bytes the division gives 0
        // and the step becomes 1.
        m_nextReport = m_received + std::max<quint64>(1, size / kReports);
        emit progressed(m_received, size);
    }
    if (m_received == size)
        finish();
}

bool FileFetch::writeOut(const char* data, qint64 size)
{
    // write() may take only part of the data, so the rest is offered again; a write of nothing is
    // reported as a full disk.
    while (size > 0) {
        const ssize_t written = write(m_fd, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            fail(tr("无法写入 %1：%2").arg(m_path, systemReason(written < 0 ? errno : ENOSPC)));
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void FileFetch::fail(const QString& reason)
{
    // Only the first failure counts. The signal comes last, when the socket is closed and the
    // partial result removed.
    if (m_over)
        return;
    m_silence.stop();
    closeSocket();
    discard();
    emit failed(reason);
}

void FileFetch::finish()
{
    m_silence.stop();
    closeSocket();
    if (m_stream) {
        // Set before the signal, so a cancel() from a connected slot finds the fetch over and
        // leaves the folder in place.
        m_over = true;
        emit finished(m_top);
        return;
    }
    if (!closeFile())
        return;
    m_over = true;
    emit finished(m_path);
}

} // namespace links::ipmsg
