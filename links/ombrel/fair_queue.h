#pragma once

#include <QByteArray>

#include <deque>
#include <unordered_map>
#include <vector>

namespace links::ombrel {

// The datagrams received and not yet delivered, a queue for each sender, taken one of each
// sender in turn: a colleague's message comes through in the middle of a stranger's flood.
// What it counts towards its memory limit is what it holds: each datagram in a buffer of its
// own, with the cost of that buffer and of each sender's queue. Not shared between threads
// by itself: its owner locks it.
class FairQueue
{
  public:
    // Held while the GUI thread is busy; beyond this a flood is dropped, as the kernel would
    // drop it.
    static constexpr qsizetype kMostBytes = 64 * 1024 * 1024;
    // What a queued datagram and a sender's queue cost beyond the datagram's bytes: the
    // buffer's header and the allocator's rounding, a queue's blocks.
    static constexpr qsizetype kDatagramOverhead = 128;
    static constexpr qsizetype kSenderOverhead = 1024;

    struct Datagram
    {
        QByteArray bytes;
        quint32 sender = 0; // IPv4, host byte order
    };

    explicit FairQueue(qsizetype mostBytes = kMostBytes) : m_mostBytes(mostBytes) {}

    // Queues `datagram` behind its sender's earlier ones. False, keeping nothing, where it
    // would take the queue beyond its limit.
    bool push(Datagram&& datagram);
    // Moves datagrams into `slice`, one of each sender in turn, until it holds `most` of them
    // or `mostBytes`, or the queue is empty.
    void take(std::vector<Datagram>& slice, size_t most, qsizetype mostBytes);
    bool empty() const { return m_turns.empty(); }
    // What the queue holds, as counted towards its limit.
    qsizetype heldBytes() const { return m_heldBytes; }

  private:
    const qsizetype m_mostBytes;
    std::unordered_map<quint32, std::deque<Datagram>> m_queues;
    // The senders with datagrams waiting, in turn.
    std::deque<quint32> m_turns;
    qsizetype m_heldBytes = 0;
};

} // namespace links::ombrel
