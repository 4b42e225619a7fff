#pragma once

#include "links/clock.h"
#include "links/message.h"

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <optional>

namespace links::ombrel {

// Which recent send an ICMP refusal answers. The error quotes the start of the datagram it
// refuses; it counts only where it names a computer and port sent to within the last few
// seconds and quotes that datagram whole or its first kShortestQuote bytes, so nobody on
// the LAN can make one up from the headers alone. Each send is refused once at most.
class RefusalMatcher
{
  public:
    // An ICMP error comes back within a round trip, or, for an address nobody has, once the
    // kernel (here or at a router) has given up asking who has it: three questions a second
    // apart, 3.1 s after the send. One that quotes an older datagram is someone else's making.
    static constexpr std::chrono::seconds kWindow{5};
    // A kernel quotes up to 576 bytes of ICMP, 520 of them of the datagram; a router may
    // quote no more than the headers.
    static constexpr qsizetype kLongestQuote = 520;
    static constexpr qsizetype kShortestQuote = 256;
    // Beyond a broadcast to a whole /22, repeated within the window.
    static constexpr size_t kMostRecentSends = 1024;

    // `datagram` went to `address`:`port` (IPv4 and port in host order) as send `id`.
    void sent(SendId id, quint32 address, quint16 port, QByteArrayView datagram, Clock::Instant at);
    // The send an error from `address`:`port` quoting `quote` refuses, if any.
    std::optional<SendId> refused(quint32 address, quint16 port, QByteArrayView quote,
                                  Clock::Instant at);

  private:
    struct Sent
    {
        SendId id;
        quint32 address;
        quint16 port;
        QByteArray start; // as much of the datagram as an ICMP error can quote
        qsizetype size;
        Clock::Instant at;
        bool refused = false;
    };
    void forgetBefore(Clock::Instant time);
    std::deque<Sent> m_recent;
};

} // namespace links::ombrel
