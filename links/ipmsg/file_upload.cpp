/*
 * Serves one accepted connection: it reads a request up to its NUL, hands it to the owner through
 * `requested`, then streams a file or a folder tree as fast as the socket takes it. serveFile and
 * serveFolder prepare the first bytes and startSending arms the write notifier; from there
 * onWritable drives everything, calling nextEntry whenever the current header and file are used
 * up. One timer, restarted by each write that gets through, bounds the wait for a request, the
 * sending and the draining. Each ending passes through finish, which emits `ended` once.
 */
#include "links/ipmsg/file_upload.h"

#include "links/ipmsg/attachments.h"
#include "links/ipmsg/folder_stream.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/sockios.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace links::ipmsg {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Bytes the peer has not acknowledged yet (0: it holds everything written).
int unacknowledged(int socket)
{
    int bytes = 0;
    // A failed query gives -1, so it cannot be taken for the 0 that lets an upload count as Done.
    return ioctl(socket, SIOCOUTQ, &bytes) == 0 ? bytes : -1;
}

// sendfile() knows no MSG_NOSIGNAL: where the peer has gone it raises SIGPIPE, which would
// end the program. The signal is held back for the call and taken where the call raised it.
ssize_t sendFileQuietly(int socket, int file, off_t* offset, size_t count)
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // A SIGPIPE already pending came from elsewhere and must stay pending; only one raised by this
    // call is taken below.
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    const ssize_t written = sendfile(socket, file, offset, count);
    // Saved because the signal calls below may change errno, and onWritable chooses between
    // waiting, a gone peer and a disk error by it.
    const int error = errno;
    if (written < 0 && error == EPIPE && !pendingBefore) {
        // A zero timeout makes sigtimedwait take the signal without waiting. It has to happen
        // before the mask is restored, or the signal would be delivered then.
        const timespec now{};
        sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return written;
}

} // namespace

// The stall timer runs from the start, so a connection that never sends a request is ended too.
Upload::Upload(int socket, QString address, std::chrono::milliseconds longestStall, QObject* parent)
    : QObject(parent), m_socket(socket), m_address(std::move(address)), m_longestStall(longestStall)
{
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        // What a timeout means depends on how far the upload got: no request yet, all bytes
        // acknowledged, or a peer that stopped taking data.
        if (!m_asked) {
            finish(End::Rejected);
        } else if (m_draining && unacknowledged(m_socket) == 0) {
            // Everything arrived; the peer only kept the connection open.
            finish(End::Done);
        } else {
            finish(End::BrokenOff,
                   brokenReason(tr("对方%1秒内没有接收数据").arg(m_longestStall.count() / 1000.0)));
        }
    });
    m_stall.start(m_longestStall);
    m_readable = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &Upload::onReadable);
}

Upload::~Upload()
{
    // The notifiers go before the descriptor they watch is closed.
    m_readable.reset();
    m_writable.reset();
    if (m_file >= 0)
        close(m_file);
    close(m_socket);
}

// For a file, m_sent includes the offset the peer started from: 1000 bytes resumed at 400 and cut
// after 100 more reads as 500 of 1000. A folder has no total, so none is given.
QString Upload::brokenReason(const QString& how) const
{
    if (m_folder)
        return tr("%1，文件夹没有传完").arg(how);
    return tr("%1，%2字节只传了%3字节").arg(how).arg(m_size).arg(m_sent);
}

// Reading goes on after the request, because a read of 0 bytes is how the peer's close is noticed,
// while sending as well as while draining.
void Upload::onReadable()
{
    char bytes[4096];
    const ssize_t got = read(m_socket, bytes, sizeof bytes);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        onPeerClosed(got < 0 ? errno : 0);
        return;
    }
    // What a peer writes after its request is read and let go.
    if (!m_asked)
        readRequest(QByteArrayView(bytes, got));
}

void Upload::readRequest(QByteArrayView bytes)
{
    m_request += bytes;
    const qsizetype nul = m_request.indexOf('\0');
    if (nul < 0) {
        // Checked only while no NUL has come, so m_request holds at most 2048 bytes from before
        // plus one read of 4096.
        if (m_request.size() > kMostRequestBytes)
            finish(End::Rejected);
        return;
    }
    // Set before parsing: later bytes are dropped by onReadable, and a later close or timeout is
    // judged as that of a peer that has asked.
    m_asked = true;
    const std::optional<Packet> packet = parsePacket(QByteArrayView(m_request).first(nul + 1));
    const std::optional<FileRequest> request = packet ? parseFileRequest(*packet) : std::nullopt;
    if (!request) {
        finish(End::Rejected);
        return;
    }
    // The owner answers with serveFile, serveFolder or reject. Until sending starts, the timer set
    // in the constructor is still running.
    emit requested(*request);
}

void Upload::reject()
{
    finish(End::Rejected);
}

// Opens first and then asks fstat about the descriptor, so size and time belong to the very file
// that will be sent. O_NOFOLLOW refuses a link as the last part of the path. On false, finish has
// already run and the caller must just return. m_file has to be -1 on entry, or its descriptor
// would leak.
bool Upload::openFile(const QString& path, quint64* size, qint64* modified)
{
    m_file = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat status
    {
    };
    if (m_file < 0 || fstat(m_file, &status) != 0 || !S_ISREG(status.st_mode)) {
        // errno means something only when open or fstat failed; a file that opened but is no
        // regular one is told as EINVAL.
        const int error = m_file < 0 ? errno : EINVAL;
        finish(End::Changed, error == ENOENT ? tr("%1已被移走或删除").arg(path)
                                             : tr("无法读取%1：%2").arg(path, systemReason(error)));
        return false;
    }
    *size = quint64(status.st_size);
    *modified = status.st_mtim.tv_sec;
    return true;
}

void Upload::serveFile(const QString& path, quint64 size, qint64 modified, quint64 offset)
{
    quint64 nowSize = 0;
    qint64 nowModified = 0;
    if (!openFile(path, &nowSize, &nowModified))
        return;
    if (nowSize != size || nowModified != modified) {
        finish(End::Changed, tr("%1在提供给对方之后被修改了").arg(path));
        return;
    }
    // An offset beyond the end asks for nothing there is.
    if (offset > size) {
        // An offset equal to the size is accepted: m_offset equals m_end, so onWritable goes
        // straight to allWritten without sending a byte.
        finish(End::Rejected);
        return;
    }
    m_size = size;
    m_offset = off_t(offset);
    m_end = off_t(size);
    m_sent = offset;
    startSending();
}

void Upload::serveFolder(const QString& path, const QString& name, TextEncoding encoding)
{
    m_folder = true;
    m_encoding = encoding;
    struct stat status
    {
    };
    if (stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        finish(End::Changed, tr("%1已被移走或删除").arg(path));
        return;
    }
    // The top folder is the first level of the walk, and its header is sent before nextEntry is
    // first called. The names are listed once per folder; an entry gone by its turn is skipped
    // there.
    m_levels.push_back({path, {}, 0});
    m_levels.back().names = QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                     QDir::Hidden | QDir::System | QDir::NoSymLinks,
                                                 QDir::Name);
    m_header =
        folderHeader(encodePeerText(name, encoding), 0, FileDirectory, status.st_mtim.tv_sec);
    startSending();
}

// One step of a depth-first walk with m_levels as its stack; each successful step leaves one
// header to send. For a folder A holding an empty folder B and a file x, the headers are A, B,
// ".", x, ".": each folder, the top one included, is closed by its own ".".
bool Upload::nextEntry()
{
    while (!m_levels.empty()) {
        Level& level = m_levels.back();
        if (level.next >= level.names.size()) {
            m_levels.pop_back();
            m_header = folderHeader(".", 0, FileReturnToParent, std::time(nullptr));
            return true;
        }
        // Steps past the name before anything is pushed: push_back below may move the levels,
        // after which `level` must not be used.
        const QString name = level.names.at(level.next++);
        const QString path = level.path + u'/' + name;
        struct stat status
        {
        };
        // Links and devices are not sent: a link could lead out of the folder offered.
        if (lstat(QFile::encodeName(path).constData(), &status) != 0)
            continue;
        if (S_ISDIR(status.st_mode)) {
            // The size counts the top folder, so 64 open levels are allowed and a 65th ends the
            // whole upload. FolderStream refuses at the same depth.
            if (int(m_levels.size()) >= kMostDepth) {
                finish(End::Changed, tr("%1中的文件夹超过%2层，无法发送")
                                         .arg(m_levels.front().path)
                                         .arg(kMostDepth));
                return false;
            }
            const QStringList names =
                QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                         QDir::System | QDir::NoSymLinks,
                                     QDir::Name);
            m_levels.push_back({path, names, 0});
            m_header = folderHeader(encodePeerText(name, m_encoding), 0, FileDirectory,
                                    status.st_mtim.tv_sec);
            return true;
        }
        if (!S_ISREG(status.st_mode))
            continue;
        quint64 size = 0;
        qint64 modified = 0;
        if (!openFile(path, &size, &modified))
            return false;
        // The range is fixed at the size the header promises: bytes appended later are not sent,
        // and a file that shrinks is caught in onWritable.
        m_offset = 0;
        m_end = off_t(size);
        m_header = folderHeader(encodePeerText(name, m_encoding), size, FileRegular, modified);
        return true;
    }
    return true;
}

void Upload::startSending()
{
    m_stall.start(m_longestStall);
    m_writable = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Write);
    connect(m_writable.get(), &QSocketNotifier::activated, this, &Upload::onWritable);
}

void Upload::onWritable()
{
    qint64 budget = kBudgetBytes;
    // The budget bounds what is written, not the steps after the last byte: a stream that
    // ended on this activation's last byte is marked written now, before the peer (which
    // closes as soon as it has read it) can be heard closing.
    while (!m_over) {
        const bool more = !m_header.isEmpty() || (m_file >= 0 && m_offset < m_end);
        if (more && budget <= 0)
            return;
        if (!m_header.isEmpty()) {
            const ssize_t written =
                send(m_socket, m_header.constData(), size_t(m_header.size()), MSG_NOSIGNAL);
            if (written < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (written < 0) {
                onPeerClosed(errno);
                return;
            }
            // send may take only part of the header; the rest stays first in line, ahead of the
            // file's bytes.
            m_header.remove(0, written);
            budget -= written;
            m_stall.start(m_longestStall);
            continue;
        }
        if (m_file >= 0 && m_offset < m_end) {
            // sendfile itself moves m_offset on by what it wrote, so a partial write continues at
            // the right place.
            const ssize_t written = sendFileQuietly(
                m_socket, m_file, &m_offset, size_t(std::min<qint64>(budget, m_end - m_offset)));
            if (written < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            if (written < 0) {
                // The socket's error, or the disk's.
                if (errno == EPIPE || errno == ECONNRESET)
                    onPeerClosed(errno);
                else
                    finish(End::BrokenOff,
                           brokenReason(tr("读取文件出错：%1").arg(systemReason(errno))));
                return;
            }
            // sendfile gives 0 at the end of the file, here before m_end. The peer was promised
            // more bytes than there are, so the stream cannot go on.
            if (written == 0) {
                finish(End::Changed, tr("文件在发送时变短了"));
                return;
            }
            m_sent += quint64(written);
            budget -= written;
            m_stall.start(m_longestStall);
            continue;
        }
        // An empty file comes here right after its header, as m_offset and m_end are both 0.
        if (m_file >= 0) {
            close(m_file);
            m_file = -1;
        }
        if (m_folder && !m_levels.empty()) {
            if (!nextEntry())
                return;
            continue;
        }
        allWritten();
        return;
    }
}

void Upload::allWritten()
{
    // A socket with room would keep activating the notifier with nothing left to write. The stall
    // timer runs on from the last write and bounds the wait for the close.
    m_writable.reset();
    m_draining = true;
    // The peer reads to our end of the stream, then closes.
    shutdown(m_socket, SHUT_WR);
}

void Upload::onPeerClosed(int error)
{
    if (!m_asked) {
        finish(End::Rejected);
        return;
    }
    // A clean close proves delivery only when everything was written and the send queue is empty;
    // otherwise the fetch is told as broken off.
    if (m_draining && error == 0 && unacknowledged(m_socket) == 0) {
        finish(End::Done);
        return;
    }
    finish(End::BrokenOff, brokenReason(error == 0 || error == EPIPE || error == ECONNRESET
                                            ? tr("对方关闭了连接")
                                            : tr("连接出错：%1").arg(systemReason(error))));
}

void Upload::finish(End end, const QString& reason)
{
    // Later calls do nothing, so the first ending wins. m_over is set before `ended` is emitted
    // and also stops the loop in onWritable. The socket stays open until the destructor.
    if (m_over)
        return;
    m_over = true;
    m_stall.stop();
    m_readable.reset();
    m_writable.reset();
    emit ended(end, reason);
}

} // namespace links::ipmsg
