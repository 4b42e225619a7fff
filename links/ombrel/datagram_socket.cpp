#include "links/ombrel/datagram_socket.h"

#include "links/ombrel/sender_allowances.h"

#include <QHostAddress>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace links::ombrel {

namespace {

using namespace std::chrono_literals;

constexpr int kMaxDatagramBytes = 65535;
// How much the owner's thread takes from the queue at a time (a fair share of each sender),
// and how long it goes on taking slices before it serves its other events again (Release,
// A/B runs). The slices keep the window answering during a flood of 65,507-byte datagrams:
// taking the whole queue at once, the longest stall was 76 and 100 ms in two 20 s floods,
// against 48 and 42 ms (bench/flood.py). The turn keeps a burst moving: with one slice a
// turn, 10,000 small messages were last on the screen 219 ms after the first was sent
// (2.4x a plain receiver) and 3 of 4 bursts lost some, against 87 ms (0.96x) and 1 of 4
// (bench/receive_burst.py).
constexpr size_t kSlice = 64;
constexpr qsizetype kSliceBytes = 1024 * 1024;
constexpr auto kTurn = 5ms;
// A burst is over when nothing has arrived for this long: the kernel's drops after its last
// datagram are read then.
constexpr auto kQuiet = LossTally::kQuiet;

timespec timespecOf(std::chrono::nanoseconds duration)
{
    duration = std::max(duration, std::chrono::nanoseconds(0));
    return {time_t(duration.count() / 1'000'000'000), long(duration.count() % 1'000'000'000)};
}

// The kernel's count of datagrams it dropped at the socket before this one was queued,
// where it has dropped any.
std::optional<uint32_t> kernelDropsBefore(const msghdr& message)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL &&
            control->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(control), sizeof drops);
            return drops;
        }
    }
    return std::nullopt;
}

// The kernel's count of datagrams it has dropped at the socket so far, also those after the
// last datagram that got through.
std::optional<uint32_t> kernelDropsSoFar(int socket)
{
    uint32_t memory[SK_MEMINFO_VARS];
    socklen_t size = sizeof memory;
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
        size <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return std::nullopt;
    return memory[SK_MEMINFO_DROPS];
}

// An ICMP error queued for an earlier datagram makes the next send on the socket fail
// once, with this error and without sending; the error itself is read from the queue.
bool isQueuedIcmpError(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

std::optional<Refusal> refusalOf(const sock_extended_err& error)
{
    if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_type != ICMP_DEST_UNREACH)
        return std::nullopt;
    switch (error.ee_code) {
    case ICMP_PORT_UNREACH:
        return Refusal::NotListening;
    // Also made by this computer's own kernel, when nobody answers its ARP questions.
    case ICMP_HOST_UNREACH:
        return Refusal::NobodyThere;
    case ICMP_NET_ANO:
    case ICMP_HOST_ANO:
    case ICMP_PKT_FILTERED:
        return Refusal::Prohibited;
    default:
        return std::nullopt;
    }
}

} // namespace

DatagramSocket::DatagramSocket(const Clock& clock, QObject* parent)
    : QObject(parent), m_clock(clock)
{
    // Each datagram kept is a buffer of its own, made on the reader thread and freed on the
    // owner's. Buffers of that size come from the allocator's arenas (its threshold for
    // taking memory from the system rises once a larger buffer is freed), and a flood left
    // them there as the process's. Taken from the system and given back as each is freed
    // instead, a flood from 50 senders of 65,507-byte datagrams peaked at 56 MiB resident
    // where the same build without this peaked at 161 (bench/flood.py --senders 50).
    static std::once_flag ownPages;
    std::call_once(ownPages, [] { mallopt(M_MMAP_THRESHOLD, 32 * 1024); });
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

DatagramSocket::~DatagramSocket()
{
    closeSocket();
}

void DatagramSocket::closeSocket()
{
    if (m_reader.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = write(m_stopPipe[1], &stop, 1);
        m_reader.join();
    }
    const auto closeDescriptor = [](int& fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    };
    closeDescriptor(m_socket);
    closeDescriptor(m_stopPipe[0]);
    closeDescriptor(m_stopPipe[1]);
}

bool DatagramSocket::open(quint16 port, bool broadcasts)
{
    closeSocket();
    m_bindError = 0;
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_bindError = errno;
        return false;
    }
    // No SO_REUSEADDR: a second copy (another user's) must not silently share our datagrams.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        m_bindError = errno;
        return false;
    }
    // Each datagram then carries the count of those the kernel dropped before it.
    const int reportDrops = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_RXQ_OVFL, &reportDrops, sizeof reportDrops);
    const int on = 1;
    setsockopt(m_socket, SOL_IP, IP_RECVERR, &on, sizeof on);
    if (broadcasts)
        setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    m_reader = std::thread(&DatagramSocket::receiveUntilStopped, this);
    return true;
}

bool DatagramSocket::sendDatagram(SendId id, const QString& address, quint16 port,
                                  const QByteArray& datagram, bool withEcho)
{
    QHostAddress destination;
    if (m_socket < 0 || !destination.setAddress(address) ||
        destination.protocol() != QAbstractSocket::IPv4Protocol) {
        m_sendError = m_socket < 0 ? EBADF : EDESTADDRREQ;
        return false;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination.toIPv4Address());
    to.sin_port = htons(port);
    const auto sendOnce = [&] {
        return sendto(m_socket, datagram.constData(), size_t(datagram.size()), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // Each failure takes one error off; the reader thread, reading the queue, can put the next
    // queued one up again in between, so several refusals in a row (a broadcast to computers
    // where nothing listens) may cost several tries. Each send leaves at most one error.
    ssize_t sent = sendOnce();
    for (size_t tries = 1;
         sent < 0 && isQueuedIcmpError(errno) && tries <= RefusalMatcher::kMostRecentSends; ++tries)
        sent = sendOnce();
    if (sent != datagram.size()) {
        m_sendError = sent < 0 ? errno : EMSGSIZE;
        return false;
    }
    m_sendError = 0;
    m_refusals.sent(id, destination.toIPv4Address(), port, datagram, m_clock.now());
    if (withEcho && m_echo.sendEchoRequest(destination.toIPv4Address(), ++m_lastEcho) ==
                        platform::IcmpSocket::SendOutcome::Sent) {
        // Far more than are ever awaited at once; the oldest has long had its answer.
        constexpr size_t kMostEchoes = 64;
        if (m_echoes.size() == kMostEchoes)
            m_echoes.pop_front();
        m_echoes.push_back({m_lastEcho, id, destination.toIPv4Address()});
    }
    return true;
}

void DatagramSocket::readRefusals()
{
    // The error queue is apart from the received datagrams: reading it takes none of them.
    for (;;) {
        sockaddr_in destination{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
        // What the ICMP error quotes of the datagram, after its UDP header (a longer quote
        // is cut here: what is compared is what was kept of the datagram).
        char quote[RefusalMatcher::kLongestQuote];
        iovec quotePiece{quote, sizeof quote};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &quotePiece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t quoted = recvmsg(m_socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (quoted < 0)
            break;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_IP || part->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err error;
            memcpy(&error, CMSG_DATA(part), sizeof error);
            const std::optional<Refusal> refusal = refusalOf(error);
            if (!refusal)
                continue;
            // Matched on the owner's thread, which keeps what it sent.
            QMetaObject::invokeMethod(
                this,
                [this, address = ntohl(destination.sin_addr.s_addr),
                 port = ntohs(destination.sin_port), quoted = QByteArray(quote, qsizetype(quoted)),
                 kind = *refusal, at = m_clock.now()] {
                    if (const std::optional<SendId> id =
                            m_refusals.refused(address, port, quoted, at))
                        emit sendRefused(*id, kind);
                },
                Qt::QueuedConnection);
        }
    }
    // A socket error left without a queued report would keep poll() returning at once.
    int pending = 0;
    socklen_t size = sizeof pending;
    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &size);
}

void DatagramSocket::readEchoReplies()
{
    // What the computer refused before it answered is in the error queue by now: told first.
    readRefusals();
    for (const platform::EchoReply& reply : m_echo.readPendingReplies()) {
        QMetaObject::invokeMethod(
            this,
            [this, reply] {
                const auto echo =
                    std::find_if(m_echoes.begin(), m_echoes.end(), [&](const Echo& e) {
                        return e.sequence == reply.sequence && e.address == reply.source;
                    });
                if (echo == m_echoes.end())
                    return;
                const SendId id = echo->id;
                m_echoes.erase(echo);
                emit echoAnswered(id);
            },
            Qt::QueuedConnection);
    }
}

void DatagramSocket::receiveUntilStopped()
{
    // Named for whoever looks at the program's threads (top -H, a profiler).
    pthread_setname_np(pthread_self(), "datagram reader");
    // Each datagram is read into a full-size buffer; each one kept is copied out into a
    // buffer of its exact size, which is what the queue counts.
    QByteArray buffer(kMaxDatagramBytes, Qt::Uninitialized);
    iovec piece{buffer.data(), kMaxDatagramBytes};
    sockaddr_in senderAddress{};
    union Control {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(uint32_t))];
    } control;
    msghdr message{};
    message.msg_name = &senderAddress;
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = &control;
    SenderAllowances allowances;
    LossTally tally;
    std::vector<FairQueue::Datagram> arrived;
    // The kernel counts its drops from the socket's start, with wrap-around.
    uint32_t kernelDropsSeen = 0;
    const auto countKernelDrops = [&](uint32_t total, Clock::Instant at) {
        // A datagram read after the count was asked for can carry an older count.
        const auto newDrops = int32_t(total - kernelDropsSeen);
        if (newDrops > 0) {
            tally.dropped(newDrops, at);
            kernelDropsSeen = total;
        }
    };
    // Datagrams came and their burst is not yet over; when the last was read.
    bool inBurst = false;
    Clock::Instant lastRead;
    pollfd waitFor[3] = {
        {m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}, {m_echo.descriptor(), POLLIN, 0}};
    for (;;) {
        const Clock::Instant now = m_clock.now();
        std::optional<Clock::Instant> wakeAt;
        if (inBurst)
            wakeAt = lastRead + kQuiet;
        if (const std::optional<Clock::Instant> lossCheck = tally.nextCheck(now))
            wakeAt = wakeAt ? std::min(*wakeAt, *lossCheck) : *lossCheck;
        const timespec timeout = timespecOf(wakeAt ? *wakeAt - now : 0ns);
        const int ready = ppoll(waitFor, 3, wakeAt ? &timeout : nullptr, nullptr);
        if (ready < 0) {
            // Any signal with a handler interrupts the wait; that is no reason to go deaf.
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            const Clock::Instant woke = m_clock.now();
            if (inBurst && woke - lastRead >= kQuiet) {
                // Also the drops after the last datagram that was read: nothing woke the reader.
                if (const std::optional<uint32_t> kernelDrops = kernelDropsSoFar(m_socket))
                    countKernelDrops(*kernelDrops, woke);
                inBurst = false;
            }
            // The losses due, on their own.
            queueReceived(arrived, tally);
            continue;
        }
        if (waitFor[1].revents & POLLIN)
            return;
        if (waitFor[0].revents & POLLNVAL)
            break;
        if (waitFor[0].revents & POLLERR)
            readRefusals();
        if (waitFor[2].revents & POLLIN)
            readEchoReplies();
        if (!(waitFor[0].revents & POLLIN))
            continue;
        message.msg_namelen = sizeof senderAddress;
        message.msg_controllen = sizeof control;
        const ssize_t size = recvmsg(m_socket, &message, MSG_DONTWAIT);
        // The descriptor is no longer our socket: waiting on would spin for ever.
        if (size < 0 && (errno == EBADF || errno == ENOTSOCK))
            break;
        if (size < 0)
            continue;
        const Clock::Instant readAt = m_clock.now();
        lastRead = readAt;
        inBurst = true;
        if (const std::optional<uint32_t> kernelDrops = kernelDropsBefore(message))
            countKernelDrops(*kernelDrops, readAt);
        const quint32 sender = ntohl(senderAddress.sin_addr.s_addr);
        if (allowances.take(sender, size, readAt))
            arrived.push_back({QByteArray(buffer.constData(), qsizetype(size)), sender});
        else
            tally.senderDropped(sender, 1, readAt);
        // Each datagram goes to the queue at once: the owner's thread takes it while the
        // reader reads on.
        queueReceived(arrived, tally);
    }
    QMetaObject::invokeMethod(this, &DatagramSocket::receivingStopped, Qt::QueuedConnection);
}

void DatagramSocket::queueReceived(std::vector<FairQueue::Datagram>& arrived, LossTally& tally)
{
    bool postDelivery = false;
    {
        const std::lock_guard guard(m_queueLock);
        for (FairQueue::Datagram& datagram : arrived) {
            if (!m_queue.push(std::move(datagram)))
                tally.dropped(1, m_clock.now());
        }
        m_losses.merge(tally.due(m_clock.now()));
        postDelivery =
            (!m_queue.empty() || !m_losses.empty()) && !std::exchange(m_deliveryPosted, true);
    }
    arrived.clear();
    if (postDelivery)
        QMetaObject::invokeMethod(this, &DatagramSocket::deliverQueued, Qt::QueuedConnection);
}

void DatagramSocket::deliverQueued()
{
    // Slices go on while the turn lasts: each turn of the event loop costs the window as much
    // as a slice of small messages, so a burst gets few turns, and a flood of large ones
    // still gives the window a turn after each of its slices.
    const Clock::Instant turnEnds = m_clock.now() + kTurn;
    std::vector<FairQueue::Datagram> slice;
    slice.reserve(kSlice);
    bool more = true;
    quint32 senderWritten = 0;
    QString senderText;
    while (more) {
        LossTally::Report losses;
        {
            const std::lock_guard guard(m_queueLock);
            m_queue.take(slice, kSlice, kSliceBytes);
            more = !m_queue.empty();
            // Losses are told after the datagrams that arrived before them.
            losses = std::exchange(m_losses, {});
            m_deliveryPosted = more;
        }
        for (const FairQueue::Datagram& datagram : slice) {
            // A burst comes from one sender or a few: its address is written out once.
            if (datagram.sender != senderWritten || senderText.isEmpty()) {
                senderWritten = datagram.sender;
                senderText = QHostAddress(datagram.sender).toString();
            }
            emit datagramArrived(datagram.bytes, senderText);
        }
        slice.clear();
        if (!losses.empty()) {
            LossReport report;
            for (const LossTally::Sender& sender : losses.senders)
                report.senders.append(
                    {QHostAddress(sender.address).toString(), sender.count, sender.over});
            report.dropped = losses.dropped;
            emit lossesReported(report);
        }
        if (m_clock.now() >= turnEnds)
            break;
    }
    // The rest waits for the next turn of the event loop, after the events already waiting.
    if (more)
        QMetaObject::invokeMethod(this, &DatagramSocket::deliverQueued, Qt::QueuedConnection);
}

} // namespace links::ombrel
