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

// Every neighbour on `interfaceName` the kernel has had an answer from, however long ago
// (nor INCOMPLETE, FAILED or static entries). The kernel asks no ARP question about these
// until it has waited a while, so a probe shows nothing about them.
QList<quint32> answeredNeighbours(const QString& interfaceName);

} // namespace platform
