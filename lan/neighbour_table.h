#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>

// The kernel's neighbour table (ARP for IPv4), read over netlink (RTM_GETNEIGH), which
// needs no privileges. A probe to an address of the LAN makes the kernel ask who has it;
// a computer whose firewall drops the probe still answers that question, and the kernel
// notes when it did.
namespace platform {

// IPv4 addresses (host byte order) of the neighbours on interface `interfaceName` whose
// link-layer address the kernel has confirmed at or after `since` (the kernel counts in clock
// ticks: within a tick before it too). Entries still waiting
// for an answer (INCOMPLETE), given up (FAILED), static ones (PERMANENT, NOARP) and those
// last confirmed earlier are left out: a computer that left before `since` is not there.
// Empty when the table cannot be read.
QList<quint32> neighboursConfirmedSince(const QString& interfaceName,
                                        std::chrono::steady_clock::time_point since);

// One neighbour the kernel has had an answer from (not INCOMPLETE, FAILED or static).
struct Neighbour
{
    quint32 address = 0;
    // REACHABLE: the kernel had its answer within its reachable time (15 to 45 s by
    // default) and asks nothing of it until that has passed. Otherwise STALE, DELAY or
    // PROBE: heard from earlier; a packet sent to it makes the kernel ask it again.
    bool reachable = false;
    std::chrono::nanoseconds confirmedAgo{0};
};

// Every neighbour on `interfaceName` the kernel has had an answer from, however long ago.
QList<Neighbour> answeredNeighbours(const QString& interfaceName);

// What the kernel knows of `address` (host byte order) as a neighbour, on whichever interface
// holds an entry for it: it is still asking who has it (INCOMPLETE: a packet sent there waits
// for the answer), it has had an answer, or it gave up asking (FAILED: nobody has the
// address). Unknown where it holds no entry (an address behind a router, one nothing was sent
// to) or the table cannot be read.
enum class NeighbourState { Unknown, Asking, Answered, Failed };
NeighbourState neighbourState(quint32 address);

// How long after a packet goes to a neighbour it does not hold REACHABLE the kernel has
// made up its mind on `interfaceName`: it waits delay_first_probe_time for other signs of
// life, then asks ucast_solicit + mcast_resolicit times, retrans_time_ms apart (8 s by
// default), and after that holds the neighbour REACHABLE again or FAILED.
std::chrono::milliseconds neighbourVerdictTime(const QString& interfaceName);

} // namespace platform
