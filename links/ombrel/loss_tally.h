#pragma once

#include "links/clock.h"

#include <QtGlobal>

#include <optional>
#include <utility>
#include <vector>

namespace links::ombrel {

// The datagrams thrown away, counted as they are and told while a flood lasts: each
// flooding sender with its count so far at most once a second, and once more, as final,
// when its losses have stopped for a moment; the losses no sender is blamed for (the
// kernel's, the memory limit's) likewise. A flood shorter than a second is told once, when
// it is over. The reader thread's alone.
class LossTally
{
  public:
    // No more often than this for each sender...
    static constexpr std::chrono::seconds kReportInterval{1};
    // ... and a sender whose losses stopped this long ago has ended its flood.
    static constexpr std::chrono::milliseconds kQuiet{250};
    // Senders counted apart; beyond these (made-up addresses) losses count as no sender's.
    static constexpr size_t kMostSenders = 64;

    struct Sender
    {
        quint32 address; // IPv4, host order
        qint64 count;    // since its flood began
        bool over;
    };
    struct Report
    {
        std::vector<Sender> senders;
        qint64 dropped = 0;
        bool empty() const { return senders.empty() && dropped == 0; }
        // A later report told together with this one: the later counts hold.
        void merge(Report&& later);
    };

    void senderDropped(quint32 sender, qint64 count, Clock::Instant at);
    void dropped(qint64 count, Clock::Instant at);
    // What is due to be told at `now`; empty when nothing is.
    Report due(Clock::Instant now);
    // When, after `now`, `due` may next have something to tell; none while nothing is counted.
    std::optional<Clock::Instant> nextCheck(Clock::Instant now) const;

  private:
    struct Count
    {
        qint64 total = 0;
        qint64 reported = 0;
        Clock::Instant lastReport; // or the first loss, before the first report
        Clock::Instant lastLoss;
        bool everReported = false;
    };
    // Whether `count` is due at `now`, and whether its losses are over.
    static bool isDue(const Count& count, Clock::Instant now, bool& over);
    std::vector<std::pair<quint32, Count>> m_senders;
    std::optional<Count> m_dropped;
};

} // namespace links::ombrel
