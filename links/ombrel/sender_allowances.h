#pragma once

#include "links/clock.h"

#include <QtGlobal>

#include <unordered_map>

namespace links::ombrel {

// What one sender may send: far more than a person types or a script sends (a burst of
// 20,000 messages or 16 MiB, then 1,000 messages and 1 MiB a second), far less than a flood.
// The excess of a sender beyond it is thrown away as it arrives, before it takes memory or
// a place in the history. The reader thread's alone: not shared between threads.
class SenderAllowances
{
  public:
    static constexpr double kBurstMessages = 20000;
    static constexpr double kMessagesPerSecond = 1000;
    static constexpr double kBurstBytes = 16 * 1024 * 1024;
    static constexpr double kBytesPerSecond = 1024 * 1024;
    // Made-up sender addresses cannot grow the table beyond this: it starts again.
    static constexpr size_t kMostSendersTracked = 4096;

    // Whether a datagram of `bytes` from `sender` (IPv4, host order) that arrived at `now`
    // is within the sender's allowance; takes it from the allowance when it is.
    bool take(quint32 sender, qsizetype bytes, Clock::Instant now);

  private:
    struct Allowance
    {
        Clock::Instant refilled;
        double messages = kBurstMessages;
        double bytes = kBurstBytes;
    };
    std::unordered_map<quint32, Allowance> m_allowances;
};

} // namespace links::ombrel
