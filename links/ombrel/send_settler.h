#pragma once

#include "links/clock.h"
#include "links/message.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace links::ombrel {

// When a direct message's fate is known, for a protocol without receipts. The datagram goes
// with an echo request behind it on the same path: the echo's reply comes after any refusal
// the computer makes, so with it the send is settled, unrefused. A computer that does not
// answer echoes has its refusals awaited kRefusalWait; where the kernel is still asking who
// has the address by then (ARP), the send waits for its verdict: nobody answered (the
// kernel's host-unreachable error, or its neighbour entry given up) or the computer is there.
class SendSettler : public QObject
{
    Q_OBJECT

  public:
    // ICMP errors come back within a round trip: on a LAN this holds every one.
    static constexpr std::chrono::milliseconds kRefusalWait{500};
    // The kernel gives up asking who has an address after three questions a second apart
    // (3.1 s); a send still waiting then has nobody at its address.
    static constexpr std::chrono::milliseconds kLongestWait{4000};

    explicit SendSettler(const Clock& clock, QObject* parent = nullptr);

    // Direct message `id` went to `address` (IPv4, host order).
    void sent(SendId id, quint32 address);
    // The computer refused it: settled by that refusal, which the link reports itself.
    void refused(SendId id);
    // The echo behind it came back.
    void echoAnswered(SendId id);

  signals:
    // Once for each send: Unrefused, or Refused with NobodyThere where the kernel gave up on
    // its address without an error that named the send.
    void settled(links::SendId id, links::SendOutcome outcome, links::Refusal refusal);

  private:
    struct Pending
    {
        SendId id;
        quint32 address;
        Clock::Instant sentAt;
    };
    void check();
    void settle(SendId id, SendOutcome outcome, Refusal refusal);
    void scheduleCheck();

    const Clock& m_clock;
    std::vector<Pending> m_pending;
    QTimer m_check;
};

} // namespace links::ombrel
