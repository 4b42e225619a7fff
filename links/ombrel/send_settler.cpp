#include "links/ombrel/send_settler.h"

#include "lan/neighbour_table.h"

#include <algorithm>

namespace links::ombrel {

SendSettler::SendSettler(const Clock& clock, QObject* parent) : QObject(parent), m_clock(clock)
{
    m_check.setSingleShot(true);
    connect(&m_check, &QTimer::timeout, this, &SendSettler::check);
}

void SendSettler::sent(SendId id, quint32 address)
{
    m_pending.push_back({id, address, m_clock.now()});
    scheduleCheck();
}

void SendSettler::refused(SendId id)
{
    std::erase_if(m_pending, [id](const Pending& pending) { return pending.id == id; });
}

void SendSettler::echoAnswered(SendId id)
{
    if (std::any_of(m_pending.begin(), m_pending.end(),
                    [id](const Pending& pending) { return pending.id == id; }))
        settle(id, SendOutcome::Unrefused, Refusal::None);
}

void SendSettler::settle(SendId id, SendOutcome outcome, Refusal refusal)
{
    refused(id);
    emit settled(id, outcome, refusal);
}

void SendSettler::check()
{
    const Clock::Instant now = m_clock.now();
    std::vector<Pending> due;
    for (const Pending& pending : m_pending) {
        if (now - pending.sentAt >= kRefusalWait)
            due.push_back(pending);
    }
    for (const Pending& pending : due) {
        switch (platform::neighbourState(pending.address)) {
        case platform::NeighbourState::Asking:
            // Still asked for: the verdict comes within kLongestWait.
            if (now - pending.sentAt >= kLongestWait)
                settle(pending.id, SendOutcome::Refused, Refusal::NobodyThere);
            break;
        case platform::NeighbourState::Failed:
            settle(pending.id, SendOutcome::Refused, Refusal::NobodyThere);
            break;
        case platform::NeighbourState::Answered:
        case platform::NeighbourState::Unknown:
            settle(pending.id, SendOutcome::Unrefused, Refusal::None);
            break;
        }
    }
    scheduleCheck();
}

void SendSettler::scheduleCheck()
{
    if (m_pending.empty()) {
        m_check.stop();
        return;
    }
    // The oldest is due first; one still asked for is looked at again a wait later.
    const Clock::Instant now = m_clock.now();
    Clock::Instant next = now + kRefusalWait;
    for (const Pending& pending : m_pending)
        next = std::min(next, std::max(now, pending.sentAt + kRefusalWait));
    m_check.start(std::chrono::duration_cast<std::chrono::milliseconds>(next - now));
}

} // namespace links::ombrel
