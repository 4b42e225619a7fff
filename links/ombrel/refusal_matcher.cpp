#include "links/ombrel/refusal_matcher.h"

#include <algorithm>

namespace links::ombrel {

void RefusalMatcher::sent(SendId id, quint32 address, quint16 port, QByteArrayView datagram,
                          Clock::Instant at)
{
    forgetBefore(at - kWindow);
    if (m_recent.size() >= kMostRecentSends)
        m_recent.pop_front();
    m_recent.push_back({id, address, port,
                        datagram.first(std::min(datagram.size(), kLongestQuote)).toByteArray(),
                        datagram.size(), at});
}

std::optional<SendId> RefusalMatcher::refused(quint32 address, quint16 port, QByteArrayView quote,
                                              Clock::Instant at)
{
    forgetBefore(at - kWindow);
    for (Sent& sent : m_recent) {
        if (sent.refused || sent.address != address || sent.port != port ||
            quote.size() < std::min(sent.size, kShortestQuote) || !sent.start.startsWith(quote))
            continue;
        sent.refused = true;
        return sent.id;
    }
    return std::nullopt;
}

void RefusalMatcher::forgetBefore(Clock::Instant time)
{
    while (!m_recent.empty() && m_recent.front().at < time)
        m_recent.pop_front();
}

} // namespace links::ombrel
