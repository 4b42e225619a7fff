#pragma once

#include <QList>
#include <QtGlobal>

#include <chrono>

namespace platform {

// Moments on the clock the kernel stamps arriving packets with, so a reply read late
// still tells when it came in.
using PacketTime = std::chrono::nanoseconds;
PacketTime packetClockNow();

struct EchoReply
{
    quint32 source = 0; // IPv4 address in host byte order
    quint16 sequence = 0;
    PacketTime arrival{};
};

// An ICMP echo socket: the unprivileged datagram kind where
// net.ipv4.ping_group_range allows it, otherwise a raw socket (needs CAP_NET_RAW).
// It never blocks; waitForTraffic() does the waiting where a caller wants to wait.
class IcmpSocket
{
  public:
    IcmpSocket();
    ~IcmpSocket();
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int descriptor() const { return m_fd; }

    enum class SendOutcome { Sent, Busy, Failed };
    // Busy: the send buffer is full; the same request may be sent again once it drains.
    SendOutcome sendEchoRequest(quint32 destination, quint16 sequence);
    // Waits up to timeoutMs until a packet is waiting to be read; for the blocking
    // echoTest, never on the GUI thread.
    void waitForTraffic(int timeoutMs);
    // Reads every packet waiting on the socket and gives the echo replies among them.
    QList<EchoReply> readPendingReplies();

  private:
    int m_fd = -1;
    bool m_raw = false;
    quint16 m_identifier = 0;
};

} // namespace platform
