/*
 * Sends ICMP echo requests and collects the replies with their arrival times. The constructor
 * settles which kind of socket is used, and m_raw carries that choice to readPendingReplies, which
 * must then strip the IP header and filter by identifier itself. The socket is non-blocking, so
 * sending may report Busy and reading stops when the queue is empty; only waitForTraffic waits.
 * Addresses and sequence numbers are in host byte order at the interface and are converted here.
 */
#include "lan/icmp_socket.h"

#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Sums big-endian 16-bit words and returns the complement in network order, ready to store in the
// header. For 08 00 00 00 12 34 00 01 the sum is 0x1A35 and the checksum 0xE5CA.
quint16 internetChecksum(const unsigned char* data, size_t length)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (length % 2)
        sum += quint32(data[length - 1] << 8);
    // Carries are added back until none is left, since one fold can make another: 0x1FFFF becomes
    // 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(quint16(~sum));
}

PacketTime toPacketTime(const timespec& time)
{
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// More packets than a /24 can answer with; a flood of strangers' replies on a raw
// socket must not keep the caller reading for ever.
constexpr int kMostPacketsPerRead = 1024;

} // namespace

// SO_TIMESTAMPNS stamps packets with the real-time clock.
PacketTime packetClockNow()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return toPacketTime(now);
}

IcmpSocket::IcmpSocket()
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        m_fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_raw = m_fd >= 0;
    }
    if (m_fd >= 0) {
        const int on = 1;
        // The result isn't needed: without a stamp, readPendingReplies takes the time of reading.
        setsockopt(m_fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    }
    // The kernel fills in its own identifier on datagram sockets; raw sockets see every
    // reply on the host, so ours must be recognisable.
    m_identifier = quint16(QRandomGenerator::global()->generate());
}

IcmpSocket::~IcmpSocket()
{
    if (m_fd >= 0)
        close(m_fd);
}

IcmpSocket::SendOutcome IcmpSocket::sendEchoRequest(quint32 destination, quint16 sequence)
{
    if (m_fd < 0)
        return SendOutcome::Failed;
    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.id = htons(m_identifier);
    header.un.echo.sequence = htons(sequence);
    // Must come after the other fields are set and while the checksum field is still zero, because
    // the sum covers the whole header.
    header.checksum =
        internetChecksum(reinterpret_cast<const unsigned char*>(&header), sizeof header);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    const ssize_t sent =
        sendto(m_fd, &header, sizeof header, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (sent == ssize_t(sizeof header))
        return SendOutcome::Sent;
    return sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)
               ? SendOutcome::Busy
               : SendOutcome::Failed;
}

void IcmpSocket::waitForTraffic(int timeoutMs)
{
    if (m_fd < 0)
        return;
    // A negative time-out would make poll wait without limit, so it is turned into 0.
    pollfd waitFor{m_fd, POLLIN, 0};
    poll(&waitFor, 1, timeoutMs < 0 ? 0 : timeoutMs);
}

QList<EchoReply> IcmpSocket::readPendingReplies()
{
    QList<EchoReply> replies;
    // The limit counts packets taken, including those skipped below. A closed socket gives an
    // empty list.
    for (int packets = 0; m_fd >= 0 && packets < kMostPacketsPerRead; ++packets) {
        unsigned char packet[1500];
        iovec data{packet, sizeof packet};
        sockaddr_in from{};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(timespec))];
        // Set up afresh for each packet, because recvmsg overwrites the name and control lengths.
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t received = recvmsg(m_fd, &message, 0);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            continue; // an error report for an earlier request; more packets may wait
        }
        size_t offset = 0;
        // The low four bits of the first byte give the header length in 32-bit words: 0x45 means 5
        // * 4 = 20 bytes.
        if (m_raw) {
            // Raw sockets hand over the IP header too.
            offset = size_t(packet[0] & 0x0F) * 4;
        }
        if (size_t(received) < offset + sizeof(icmphdr))
            continue;
        icmphdr header;
        // Copied out because the packet buffer has no alignment guarantee for icmphdr.
        std::memcpy(&header, packet + offset, sizeof header);
        // The identifier is compared only on raw sockets; on datagram ones the kernel has replaced
        // it, so comparing would drop our own replies.
        if (header.type != ICMP_ECHOREPLY || (m_raw && ntohs(header.un.echo.id) != m_identifier))
            continue;
        EchoReply reply{ntohl(from.sin_addr.s_addr), ntohs(header.un.echo.sequence), {}};
        const cmsghdr* stamp = CMSG_FIRSTHDR(&message);
        if (stamp && stamp->cmsg_level == SOL_SOCKET && stamp->cmsg_type == SCM_TIMESTAMPNS) {
            timespec arrival;
            std::memcpy(&arrival, CMSG_DATA(stamp), sizeof arrival);
            reply.arrival = toPacketTime(arrival);
        } else {
            reply.arrival = packetClockNow();
        }
        replies.append(reply);
    }
    return replies;
}

} // namespace platform
