/*
 * Counts lost datagrams, by sender and in one count without a sender, and decides when each is
 * told. Losses enter through senderDropped() and dropped(); due() hands out what may be reported
 * and forgets a count once its burst is over and told, and nextCheck() says when to ask again. A
 * sender's figure is the running total of its burst, the other only what is new since the last
 * report, and merge() combines them accordingly.
 */
#include "links/ombrel/loss_tally.h"

#include <algorithm>

namespace links::ombrel {

void LossTally::Report::merge(Report&& later)
{
    // A running total replaces the older one (10, then 25, leaves 25), but an entry already over
    // stays, since a later one counts a new burst from zero.
    for (Sender& sender : later.senders) {
        const auto known = std::find_if(senders.begin(), senders.end(), [&](const Sender& s) {
            return s.address == sender.address && !s.over;
        });
        if (known != senders.end())
            *known = sender;
        else
            senders.push_back(sender);
    }
    dropped += later.dropped;
}

void LossTally::senderDropped(quint32 sender, qint64 count, Clock::Instant at)
{
    auto known = std::find_if(m_senders.begin(), m_senders.end(),
                              [sender](const auto& entry) { return entry.first == sender; });
    if (known == m_senders.end()) {
        if (m_senders.size() >= kMostSenders) {
            dropped(count, at);
            return;
        }
        m_senders.push_back({sender, Count{0, 0, at, at}});
        known = m_senders.end() - 1;
    }
    known->second.total += count;
    known->second.lastLoss = at;
}

void LossTally::dropped(qint64 count, Clock::Instant at)
{
    if (count <= 0)
        return;
    if (!m_dropped)
        m_dropped = Count{0, 0, at, at};
    m_dropped->total += count;
    m_dropped->lastLoss = at;
}

bool LossTally::isDue(const Count& count, Clock::Instant now, bool& over)
{
    over = now - count.lastLoss >= kQuiet;
    if (count.total == count.reported && !over)
        return false;
    // lastReport starts at the first loss, so a first report waits out the interval unless the
    // burst ends sooner.
    return now - count.lastReport >= kReportInterval || (over && !count.everReported);
}

LossTally::Report LossTally::due(Clock::Instant now)
{
    Report report;
    for (auto entry = m_senders.begin(); entry != m_senders.end();) {
        auto& [address, count] = *entry;
        bool over = false;
        if (!isDue(count, now, over)) {
            ++entry;
            continue;
        }
        report.senders.push_back({address, count.total, over});
        if (over) {
            entry = m_senders.erase(entry);
            continue;
        }
        count.reported = count.total;
        count.lastReport = now;
        count.everReported = true;
        ++entry;
    }
    // Those counted since the last report, whether or not they go on.
    bool over = false;
    if (m_dropped && m_dropped->total > m_dropped->reported && isDue(*m_dropped, now, over)) {
        report.dropped = m_dropped->total - m_dropped->reported;
        m_dropped->reported = m_dropped->total;
        m_dropped->lastReport = now;
        m_dropped->everReported = true;
    }
    // Losses not yet told keep the count past the quiet, until the interval lets them be reported.
    if (m_dropped && now - m_dropped->lastLoss >= kQuiet && m_dropped->total == m_dropped->reported)
        m_dropped.reset();
    return report;
}

std::optional<Clock::Instant> LossTally::nextCheck(Clock::Instant now) const
{
    std::optional<Clock::Instant> next;
    const auto consider = [&next, now](const Count& count) {
        const Clock::Instant overAt = count.lastLoss + kQuiet;
        const Clock::Instant mayReportAt = count.lastReport + kReportInterval;
        Clock::Instant at;
        // A burst that is over but was reported before still waits out the interval: answering now
        // would wake the caller with nothing due.
        if (overAt <= now)
            at = count.everReported ? mayReportAt : now;
        else if (count.total > count.reported)
            at = std::min(overAt, mayReportAt);
        else
            at = overAt;
        if (!next || at < *next)
            next = at;
    };
    for (const auto& [address, count] : m_senders)
        consider(count);
    if (m_dropped)
        consider(*m_dropped);
    return next;
}

} // namespace links::ombrel
