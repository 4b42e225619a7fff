/*
 * Hands out datagrams in rotation: a sender stands in m_turns once while its queue holds anything,
 * joining with its first datagram and going to the back after each one taken.
 */
#include "links/ombrel/fair_queue.h"

namespace links::ombrel {

bool FairQueue::push(Datagram&& datagram)
{
    auto [queue, added] = m_queues.try_emplace(datagram.sender);
    const qsizetype cost =
        datagram.bytes.size() + kDatagramOverhead + (added ? kSenderOverhead : 0);
    if (m_heldBytes + cost > m_mostBytes) {
        // An empty queue left here would have no turn, and a later push, finding it there, would
        // not give it one.
        if (added)
            m_queues.erase(queue);
        return false;
    }
    if (added)
        m_turns.push_back(datagram.sender);
    queue->second.push_back(std::move(datagram));
    m_heldBytes += cost;
    return true;
}

void FairQueue::take(std::vector<Datagram>& slice, size_t most, qsizetype mostBytes)
{
    qsizetype sliceBytes = 0;
    // Bytes are checked before each datagram is taken, so the last may overshoot: with a limit of
    // 100, two of 80 both go.
    while (!m_turns.empty() && slice.size() < most && sliceBytes < mostBytes) {
        const quint32 sender = m_turns.front();
        m_turns.pop_front();
        const auto queue = m_queues.find(sender);
        Datagram& next = queue->second.front();
        m_heldBytes -= next.bytes.size() + kDatagramOverhead;
        sliceBytes += next.bytes.size();
        slice.push_back(std::move(next));
        queue->second.pop_front();
        if (queue->second.empty()) {
            m_queues.erase(queue);
            m_heldBytes -= kSenderOverhead;
        } else {
            m_turns.push_back(sender);
        }
    }
}

} // namespace links::ombrel
