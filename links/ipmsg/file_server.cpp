/*
 * Offers local files to peers and serves them over TCP. describe() checks the paths and numbers
 * the files, offer() registers each under a key of peer address, packet number and file id, and a
 * connection's request is served only where it matches such a key. m_offers and m_uploads belong
 * together: an upload remembers the key it serves, and the offer counts its running uploads, so an
 * offer withdrawn or expired meanwhile is only marked `over` and reported when they end. One
 * timer, set to the earliest expiry, covers all offers.
 */
#include "links/ipmsg/file_server.h"

#include <QFile>
#include <QFileInfo>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace links::ipmsg {

// All or nothing: the first path that fails ends the call with its reason, so `reason` must point
// to a string. The ids are positions in the list, so three paths get 0, 1 and 2.
std::optional<QList<FileServer::File>> FileServer::describe(const QStringList& paths,
                                                            QString* reason)
{
    if (paths.size() > kMostFilesPerMessage) {
        *reason = tr("一条信息最多附带%1个文件或文件夹").arg(kMostFilesPerMessage);
        return std::nullopt;
    }
    QList<File> files;
    for (const QString& path : paths) {
        const QByteArray encoded = QFile::encodeName(path);
        struct stat status
        {
        };
        int error = 0;
        // stat() follows symbolic links, so a link is judged by its target. Devices, pipes and
        // sockets become EINVAL, and a folder needs search permission besides reading, or its
        // contents could not be opened.
        if (stat(encoded.constData(), &status) != 0)
            error = errno;
        else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
            error = EINVAL;
        else if (access(encoded.constData(), S_ISDIR(status.st_mode) ? R_OK | X_OK : R_OK) != 0)
            error = errno;
        if (error != 0) {
            *reason =
                error == ENOENT
                    ? tr("找不到%1").arg(path)
                    : tr("无法读取%1：%2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
            return std::nullopt;
        }
        File file;
        file.path = path;
        file.offered.id = quint64(files.size());
        file.offered.name = QFileInfo(path).fileName();
        file.offered.folder = S_ISDIR(status.st_mode);
        // A folder's own size, as iptux offers one: what its contents weigh is not known
        // before they are sent, and a receiver that divides by it is given no zero.
        file.offered.size = quint64(status.st_size);
        file.offered.modified = status.st_mtim.tv_sec;
        files.append(file);
    }
    return files;
}

FileServer::FileServer(const links::Clock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &FileServer::expire);
}

FileServer::~FileServer()
{
    close();
}

bool FileServer::listen(quint16 port)
{
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // SO_REUSEADDR lets it listen again while the last run's connections linger in
    // TIME_WAIT; a program listening on the port still refuses it.
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, kMostConnections) != 0) {
        // Read before ::close(), which may change errno. m_listener is set only after every step
        // has worked, so a failed call leaves it alone.
        m_listenError = errno;
        if (listener >= 0)
            ::close(listener);
        return false;
    }
    m_listener = listener;
    m_listenError = 0;
    m_accepting = std::make_unique<QSocketNotifier>(m_listener, QSocketNotifier::Read);
    connect(m_accepting.get(), &QSocketNotifier::activated, this, &FileServer::onConnection);
    return true;
}

// Asks the system rather than remembering listen()'s argument: for port 0 the system chooses one,
// and this tells which. 0 means not listening.
quint16 FileServer::port() const
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_listener < 0 ||
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void FileServer::close()
{
    // The notifier goes before its descriptor is closed, since it must not watch a closed one. The
    // offers are then dropped without a report.
    m_accepting.reset();
    if (m_listener >= 0)
        ::close(m_listener);
    m_listener = -1;
    m_expiry.stop();
    m_offers.clear();
    for (const auto& [upload, key] : m_uploads)
        delete upload;
    m_uploads.clear();
}

void FileServer::onConnection()
{
    // One activation may stand for several waiting connections. The listener is non-blocking, so
    // accept4() fails once none is left, and that ends the loop.
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int connection = accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length,
                                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0)
            return;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        const QString address = QString::fromLatin1(text);
        // Counts the connections open from this address, those that have not yet asked for
        // anything included, so idle ones use up the limit too.
        const int fromThere =
            int(std::count_if(m_uploads.cbegin(), m_uploads.cend(),
                              [&](const auto& kept) { return kept.first->address() == address; }));
        if (int(m_uploads.size()) >= kMostConnections || fromThere >= kMostConnectionsPerAddress) {
            ::close(connection);
            continue;
        }
        auto* upload = new Upload(connection, address, m_longestStall, this);
        // No key until onRequested() finds an offer; an upload that ends before then changes no
        // offer in onEnded().
        m_uploads.emplace(upload, std::nullopt);
        connect(upload, &Upload::requested, this,
                [this, upload](const Upload::Request& request) { onRequested(upload, request); });
        connect(upload, &Upload::ended, this,
                [this, upload](Upload::End end, const QString& reason) {
                    onEnded(upload, end, reason);
                });
    }
}

void FileServer::onRequested(Upload* upload, const Upload::Request& request)
{
    const Key key{upload->address(), request.number, request.fileId};
    const auto found = m_offers.find(key);
    // The kind must match as well: a file asked for as a folder, or the reverse, is rejected like
    // an unknown id.
    if (found == m_offers.end() || found->second.over ||
        found->second.file.offered.folder != request.folder) {
        upload->reject();
        return;
    }
    Offer& offer = found->second;
    // The count and the key are set together, because onEnded() lowers the count of the offer that
    // the key names.
    ++offer.uploads;
    m_uploads[upload] = key;
    if (request.folder)
        upload->serveFolder(offer.file.path, offer.file.offered.name, offer.encoding);
    else
        upload->serveFile(offer.file.path, offer.file.offered.size, offer.file.offered.modified,
                          request.offset);
}

void FileServer::onEnded(Upload* upload, Upload::End end, const QString& reason)
{
    const auto kept = m_uploads.find(upload);
    const std::optional<Key> key = kept != m_uploads.end() ? kept->second : std::nullopt;
    if (kept != m_uploads.end())
        m_uploads.erase(kept);
    // Deleted later, as this runs inside the upload's own signal.
    upload->deleteLater();
    // The offer may be gone already: where two uploads serve the same one, the first to finish
    // reports it fetched and erases it, and the second finds nothing here and reports nothing.
    const auto found = key ? m_offers.find(*key) : m_offers.end();
    if (found == m_offers.end())
        return;
    Offer& offer = found->second;
    --offer.uploads;
    switch (end) {
    // The offer stays open for another request, unless it is over and this was its last upload;
    // then the end that was put off is reported now.
    case Upload::End::Rejected:
        // Asked for an offset beyond the end: nothing was sent.
        if (offer.over && offer.uploads == 0) {
            report(offer, links::FileSendReport::Outcome::Ended, offer.overReason);
            m_offers.erase(found);
        }
        return;
    // A complete transfer counts as fetched even where the offer was withdrawn or expired while it
    // ran.
    case Upload::End::Done:
        report(offer, links::FileSendReport::Outcome::Fetched);
        m_offers.erase(found);
        break;
    case Upload::End::Changed:
        report(offer, links::FileSendReport::Outcome::Ended, reason);
        m_offers.erase(found);
        break;
    case Upload::End::BrokenOff:
        // An offer that is over can't be asked for again, so its last broken upload ends it, with
        // both reasons joined. One still open is reported as broken off and kept, so the peer may
        // try again until it expires.
        if (offer.over) {
            if (offer.uploads == 0) {
                report(offer, links::FileSendReport::Outcome::Ended,
                       reason + QStringLiteral("；") + offer.overReason);
                m_offers.erase(found);
            }
        } else {
            report(offer, links::FileSendReport::Outcome::BrokenOff, reason);
        }
        break;
    }
    armExpiry();
}

void FileServer::offer(links::SendId send, const links::Peer& to, quint64 number,
                       TextEncoding encoding, const QList<File>& files)
{
    for (const File& file : files) {
        Offer offer;
        offer.send = send;
        offer.to = to;
        offer.encoding = encoding;
        offer.file = file;
        offer.until = m_clock.now() + m_lifetime;
        // The address is compared as text with what inet_ntop() gives for a connection, so it must
        // be in plain dotted form.
        m_offers[Key{to.address, number, file.offered.id}] = offer;
    }
    armExpiry();
}

void FileServer::endOffers(const QString& address, const QString& reason,
                           std::optional<quint64> number)
{
    // Without `number` all the offers to the address end. Those being fetched are only marked,
    // which refuses new requests but lets the running uploads finish; onEnded() reports them.
    // erase() returns the next element, so only the other branches step on.
    for (auto offer = m_offers.begin(); offer != m_offers.end();) {
        if (std::get<0>(offer->first) != address ||
            (number && std::get<1>(offer->first) != *number) || offer->second.over) {
            ++offer;
        } else if (offer->second.uploads > 0) {
            offer->second.over = true;
            offer->second.overReason = reason;
            ++offer;
        } else {
            report(offer->second, links::FileSendReport::Outcome::Ended, reason);
            offer = m_offers.erase(offer);
        }
    }
    armExpiry();
}

QString FileServer::expiryReason() const
{
    const qint64 seconds = std::chrono::duration_cast<std::chrono::seconds>(m_lifetime).count();
    // Whole minutes are told as minutes: 600 seconds reads as 10 minutes, 90 seconds as 90
    // seconds.
    return seconds >= 60 && seconds % 60 == 0
               ? tr("对方%1分钟内没有取走，已不再提供").arg(seconds / 60)
               : tr("对方%1秒内没有取走，已不再提供").arg(m_lifetime.count() / 1000.0);
}

void FileServer::expire()
{
    const links::Clock::Instant now = m_clock.now();
    for (auto offer = m_offers.begin(); offer != m_offers.end();) {
        // An offer already over has its reason and waits for its uploads; passing it by keeps that
        // first reason.
        if (offer->second.over || offer->second.until > now) {
            ++offer;
        } else if (offer->second.uploads > 0) {
            offer->second.over = true;
            offer->second.overReason = expiryReason();
            ++offer;
        } else {
            report(offer->second, links::FileSendReport::Outcome::Ended, expiryReason());
            offer = m_offers.erase(offer);
        }
    }
    armExpiry();
}

void FileServer::armExpiry()
{
    std::optional<links::Clock::Instant> next;
    // Offers that are over are left out: their time may have passed, and the timer would then fire
    // again and again until their uploads ended.
    for (const auto& [key, offer] : m_offers)
        if (!offer.over)
            next = next ? std::min(*next, offer.until) : offer.until;
    if (!next) {
        m_expiry.stop();
        return;
    }
    // Rounded up, so 0.4 ms left waits 1 ms; rounded down, the timer could fire before the offer
    // is due. A moment already past gives 0, which fires from the event loop at once.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - m_clock.now());
    m_expiry.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

void FileServer::report(const Offer& offer, links::FileSendReport::Outcome outcome,
                        const QString& reason)
{
    links::FileSendReport report;
    report.send = offer.send;
    report.to = offer.to;
    report.path = offer.file.path;
    report.outcome = outcome;
    report.reason = reason;
    emit reported(report);
}

} // namespace links::ipmsg
