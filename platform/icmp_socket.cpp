/*
 * Sends ICMP echo requests and picks echo replies out of what arrives, on a datagram socket or,
 * failing that, a raw one. The kind chosen in the constructor decides how a packet is read: m_raw
 * tells whether an IP header precedes the ICMP header and whether the identifier must be compared.
 * Addresses and sequence numbers are in host byte order at the interface and converted here.
 */
#include "platform/icmp_socket.h"

#include <QRandomGenerator>

#include <cstring>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts. The words 0800,
// 0000, 1234, 0001 add up to 1A35, giving E5CA; a sum of 1FFFE would fold to FFFF. An odd last
// byte counts as the high half of a word.
quint16 internetChecksum(const unsigned char* data, size_t length)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += quint32(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(quint16(~sum));
}

} // namespace

IcmpSocket::IcmpSocket()
{
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (m_fd < 0) {
        m_fd = socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_raw = m_fd >= 0;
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

bool IcmpSocket::sendEchoRequest(quint32 destination, quint16 sequence)
{
    if (m_fd < 0)
        return false;
    // Zeroed so that the checksum field counts as 0 while the sum is taken; every other field must
    // be set before that.
    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.id = htons(m_identifier);
    header.un.echo.sequence = htons(sequence);
    header.checksum = internetChecksum(reinterpret_cast<const unsigned char*>(&header), sizeof header);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    return sendto(m_fd, &header, sizeof header, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           ssize_t(sizeof header);
}

std::optional<EchoReply> IcmpSocket::waitForEchoReply(int timeoutMs)
{
    // A negative timeout would make poll() wait without limit, so it is turned into 0, an
    // immediate check.
    pollfd waitFor{m_fd, POLLIN, 0};
    if (m_fd < 0 || poll(&waitFor, 1, timeoutMs < 0 ? 0 : timeoutMs) <= 0)
        return std::nullopt;
    return readEchoReply();
}

std::optional<EchoReply> IcmpSocket::readEchoReply()
{
    unsigned char packet[1500];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t received =
        recvfrom(m_fd, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received <= 0)
        return std::nullopt;
    size_t offset = 0;
    // The low four bits of the first byte give the header length in 32-bit words: 0x45 gives 5 * 4
    // = 20 bytes, so at least 28 must have arrived.
    if (m_raw) {
        // Raw sockets hand over the IP header too.
        offset = size_t(packet[0] & 0x0F) * 4;
    }
    if (size_t(received) < offset + sizeof(icmphdr))
        return std::nullopt;
    icmphdr header;
    // Copied because the position in the byte buffer need not be aligned for icmphdr.
    std::memcpy(&header, packet + offset, sizeof header);
    // An unrelated packet is consumed and gives nullopt just like a timeout, so callers have to
    // keep waiting while time remains.
    if (header.type != ICMP_ECHOREPLY || (m_raw && ntohs(header.un.echo.id) != m_identifier))
        return std::nullopt;
    return EchoReply{ntohl(from.sin_addr.s_addr), ntohs(header.un.echo.sequence)};
}

} // namespace platform
