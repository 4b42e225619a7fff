#include "lan/datagram_endpoint.h"

#include "files/text_codec.h"
#include "lan/network_services.h"

#include <QHostAddress>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Held in memory while the GUI thread is busy; beyond this a flood is dropped, as the
// kernel would drop it.
constexpr qsizetype kMaxQueuedBytes = 64 * 1024 * 1024;
constexpr int kMaxDatagramBytes = 65535;
// Margin for the moments the reader thread itself waits for a core.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr int kBatch = 32;
// How many datagrams the owner's thread handles before it serves its other events again.
constexpr size_t kSlice = 64;

// An ICMP error comes back within a round trip; one that quotes an older datagram is
// someone else's making.
constexpr std::chrono::seconds kRefusalWindow{3};
// A kernel quotes up to 576 bytes of ICMP, 520 of them of the datagram; a router may quote
// no more than the headers, which would let anyone on the LAN make one up.
constexpr qsizetype kLongestQuote = 520;
constexpr qsizetype kShortestQuote = 256;
// Beyond a broadcast to a whole /24, repeated a few times within the window.
constexpr size_t kMostRecentSends = 1024;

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

// An ICMP error queued for an earlier datagram makes the next send on the socket fail
// once, with this error and without sending; the error itself is read from the queue.
bool isQueuedIcmpError(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

std::optional<SendRefusal> refusalOf(const sock_extended_err& error)
{
    if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_type != ICMP_DEST_UNREACH)
        return std::nullopt;
    switch (error.ee_code) {
    case ICMP_PORT_UNREACH:
        return SendRefusal::NotListening;
    case ICMP_NET_ANO:
    case ICMP_HOST_ANO:
    case ICMP_PKT_FILTERED:
        return SendRefusal::Prohibited;
    default:
        return std::nullopt;
    }
}

} // namespace

DatagramEndpoint::DatagramEndpoint(QObject* parent) : QObject(parent)
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

DatagramEndpoint::~DatagramEndpoint()
{
    closeSocket();
}

void DatagramEndpoint::closeSocket()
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

bool DatagramEndpoint::setPort(qint32 portValue)
{
    return open(udpPortOf(portValue));
}

bool DatagramEndpoint::openForSending()
{
    return open(0);
}

bool DatagramEndpoint::open(quint16 port)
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
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    // Each datagram then carries the count of those the kernel dropped before it.
    const int reportDrops = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_RXQ_OVFL, &reportDrops, sizeof reportDrops);
    askForRefusals();
    m_reader = std::thread(&DatagramEndpoint::receiveUntilStopped, this);
    return true;
}

bool DatagramEndpoint::sendDatagram(const QString& address, qint32 portValue, const QString& text)
{
    QHostAddress destination;
    if (m_socket < 0 || !destination.setAddress(address) ||
        destination.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination.toIPv4Address());
    to.sin_port = htons(udpPortOf(portValue));
    const QByteArray payload = encodeText(text);
    const auto send = [&] {
        return sendto(m_socket, payload.constData(), size_t(payload.size()), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    ssize_t sent = send();
    if (sent < 0 && isQueuedIcmpError(errno))
        sent = send();
    if (sent != payload.size())
        return false;
    const auto now = std::chrono::steady_clock::now();
    forgetSendsBefore(now - kRefusalWindow);
    if (m_recentSends.size() >= kMostRecentSends)
        m_recentSends.pop_front();
    m_recentSends.push_back({ntohl(to.sin_addr.s_addr), ntohs(to.sin_port),
                             payload.first(std::min(payload.size(), kLongestQuote)), payload.size(),
                             now});
    return true;
}

void DatagramEndpoint::forgetSendsBefore(std::chrono::steady_clock::time_point time)
{
    while (!m_recentSends.empty() && m_recentSends.front().at < time)
        m_recentSends.pop_front();
}

void DatagramEndpoint::onRefusal(const Refusal& refusal)
{
    forgetSendsBefore(refusal.at - kRefusalWindow);
    const auto quoted = [&refusal](const Sent& sent) {
        return refusal.quote.size() >= std::min(sent.size, kShortestQuote) &&
               sent.start.startsWith(refusal.quote);
    };
    for (Sent& sent : m_recentSends) {
        if (sent.refused || sent.address != refusal.address || sent.port != refusal.port ||
            !quoted(sent))
            continue;
        sent.refused = true;
        emit sendRefused(QHostAddress(refusal.address).toString(), refusal.kind);
        return;
    }
}

void DatagramEndpoint::askForRefusals()
{
    const int on = 1;
    setsockopt(m_socket, SOL_IP, IP_RECVERR, &on, sizeof on);
}

void DatagramEndpoint::readRefusals()
{
    // The error queue is apart from the received datagrams: reading it takes none of them.
    for (;;) {
        sockaddr_in destination{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
        // What the ICMP error quotes of the datagram, after its UDP header (a longer quote
        // is cut here: what is compared is what was kept of the datagram).
        char quote[kLongestQuote];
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
            if (const std::optional<SendRefusal> refusal = refusalOf(error)) {
                QMetaObject::invokeMethod(
                    this,
                    [this,
                     refusal =
                         Refusal{ntohl(destination.sin_addr.s_addr), ntohs(destination.sin_port),
                                 QByteArray(quote, qsizetype(quoted)), *refusal,
                                 std::chrono::steady_clock::now()}] { onRefusal(refusal); },
                    Qt::QueuedConnection);
            }
        }
    }
    // A socket error left without a queued report would keep poll() returning at once.
    int pending = 0;
    socklen_t size = sizeof pending;
    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &size);
}

void DatagramEndpoint::receiveUntilStopped()
{
    // One system call takes up to a batch of datagrams, each into its own full-size buffer.
    QByteArray buffers(qsizetype(kBatch) * kMaxDatagramBytes, Qt::Uninitialized);
    iovec pieces[kBatch];
    sockaddr_in senders[kBatch];
    mmsghdr messages[kBatch];
    union Control {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(uint32_t))];
    } controls[kBatch];
    // The kernel counts its drops from the socket's start, with wrap-around.
    uint32_t kernelDropsSeen = 0;
    pollfd waitFor[2] = {{m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        if (poll(waitFor, 2, -1) < 0) {
            // Any signal with a handler interrupts the wait; that is no reason to go deaf.
            if (errno == EINTR)
                continue;
            break;
        }
        if (waitFor[1].revents & POLLIN)
            return;
        if (waitFor[0].revents & POLLNVAL)
            break;
        if (waitFor[0].revents & POLLERR)
            readRefusals();
        if (!(waitFor[0].revents & POLLIN))
            continue;
        for (int i = 0; i < kBatch; ++i) {
            pieces[i] = {buffers.data() + qsizetype(i) * kMaxDatagramBytes, kMaxDatagramBytes};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
            messages[i].msg_hdr.msg_iov = &pieces[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_control = &controls[i];
            messages[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
        const int count = recvmmsg(m_socket, messages, kBatch, MSG_DONTWAIT, nullptr);
        if (count < 0) {
            // The descriptor is no longer our socket: waiting on would spin for ever.
            if (errno == EBADF || errno == ENOTSOCK)
                break;
            continue;
        }
        bool postDelivery = false;
        {
            const std::lock_guard guard(m_queueLock);
            for (int i = 0; i < count; ++i) {
                if (const std::optional<uint32_t> kernelDrops =
                        kernelDropsBefore(messages[i].msg_hdr)) {
                    m_dropped += uint32_t(*kernelDrops - kernelDropsSeen);
                    kernelDropsSeen = *kernelDrops;
                }
                const qsizetype size = messages[i].msg_len;
                if (m_queuedBytes + size > kMaxQueuedBytes) {
                    ++m_dropped;
                    continue;
                }
                m_queue.push_back({QByteArray(static_cast<const char*>(pieces[i].iov_base), size),
                                   ntohl(senders[i].sin_addr.s_addr)});
                m_queuedBytes += size;
            }
            postDelivery = !std::exchange(m_deliveryPosted, true);
        }
        if (postDelivery)
            QMetaObject::invokeMethod(this, &DatagramEndpoint::deliverQueued, Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(this, &DatagramEndpoint::receivingStopped, Qt::QueuedConnection);
}

void DatagramEndpoint::deliverQueued()
{
    std::deque<Received> slice;
    qint64 dropped = 0;
    bool more = false;
    {
        const std::lock_guard guard(m_queueLock);
        while (!m_queue.empty() && slice.size() < kSlice) {
            m_queuedBytes -= m_queue.front().bytes.size();
            slice.push_back(std::move(m_queue.front()));
            m_queue.pop_front();
        }
        dropped = std::exchange(m_dropped, 0);
        more = !m_queue.empty();
        m_deliveryPosted = more;
    }
    // The rest waits for the next turn of the event loop, after the events already waiting.
    if (more)
        QMetaObject::invokeMethod(this, &DatagramEndpoint::deliverQueued, Qt::QueuedConnection);
    if (dropped > 0)
        emit datagramsDropped(dropped);
    for (const Received& received : slice)
        emit datagramArrived(received.bytes, QHostAddress(received.sender).toString());
}

} // namespace platform
