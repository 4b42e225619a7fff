#pragma once

#include <QtGlobal>

#include <optional>

namespace platform {

struct EchoReply
{
    quint32 source = 0; // IPv4 address in host byte order
    quint16 sequence = 0;
};

// An ICMP echo socket: the unprivileged datagram kind where
// net.ipv4.ping_group_range allows it, otherwise a raw socket (needs CAP_NET_RAW).
class IcmpSocket
{
public:
    IcmpSocket();
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    bool sendEchoRequest(quint32 destination, quint16 sequence);
    // Waits up to timeoutMs for one ICMP packet; gives the echo reply it carries, if any.
    std::optional<EchoReply> waitForEchoReply(int timeoutMs);
    // Reads one pending packet without waiting.
    std::optional<EchoReply> readEchoReply();

private:
    int m_fd = -1;
    bool m_raw = false;
    quint16 m_identifier = 0;
};

} // namespace platform
