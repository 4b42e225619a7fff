#pragma once

#include "lan/lan_interface.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

// Names that computers of the LAN give themselves, asked of them in their own protocols:
// for LANs where the system resolver knows none of them. mDNS is what avahi-daemon (and
// other responders) answer, for names like "pc-b.local"; NetBIOS is what Windows and
// Samba's nmbd answer, for names like "WINBOX"; LLMNR is what Windows answers for its bare
// name ("DESKTOP-AB12CD"). DNS messages (mDNS and LLMNR share their format) are built and
// read with c-ares, NetBIOS ones by lan/netbios.h.
//
// Nothing here blocks: each call sends its first datagram and returns. The answer comes
// through `done`, called exactly once from the calling thread's event loop (never from
// inside the call), with "" (no addresses) when nothing answered in time or the question
// cannot be asked. `context` (not null, living in the calling thread) owns the query:
// destroying it drops the query, closes its socket and `done` is never called; `done` may
// destroy it. Any number of queries may run at once, each with one socket of its own while
// it waits.
namespace platform {

using PeerAnswer = std::function<void(const QString& answer)>;
using PeerAddresses = std::function<void(const QStringList& addresses)>;

// How long one question waits for its answer. Responders on a LAN answer within a few
// milliseconds; the rest is room for a loaded computer or a dozing Wi-Fi station. Two
// steps of 150 ms after a 50 ms probe keep a scan whose hosts drop the queries silently
// under 400 ms. A computer with nothing on the asked port answers "port unreachable",
// which ends that step at once, so only silent droppers cost the whole wait.
inline constexpr std::chrono::milliseconds kPeerNameStepWait{150};
// A forward lookup is one wait per send, not one per computer, so it can afford more; it
// always takes the whole wait, so that every computer claiming the name is heard.
inline constexpr std::chrono::milliseconds kPeerAddressWait{250};

// The name the computer at the dotted IPv4 `address` gives itself: its mDNS responder's
// answer to a reverse (PTR) query sent to address:5353 from an ephemeral port
// ("pc-b.local"), else the workstation name in its NetBIOS node status ("WINBOX"). An
// answer counts when it comes from the asked port, from any address (a computer with
// several answers from its main one). At most two waits of kPeerNameStepWait.
void askPeerName(const QString& address, QObject* context, PeerAnswer done);

// The IPv4 addresses (dotted) of `name`, asked on the LAN `lan`: for a name ending in
// ".local" an mDNS query to the multicast group from an ephemeral port; for a single-label
// name, all at once, an LLMNR query (RFC 4795: what Windows answers beside mDNS) to its
// multicast group 224.0.0.252:5355, an mDNS query for NAME.local (what avahi and Windows
// answer for the bare host name), and a NetBIOS name query broadcast to `lan.broadcast`;
// none for any other name. Multicast queries leave from the interface with `lan.address`
// (when not 0): a full-tunnel VPN's route 128.0.0.0/1 would take them into the tunnel. An
// answer counts when it carries the query's id, repeats its question, comes from the
// protocol's port and from an address of `lan`'s subnet (any address when its prefix
// length is 0). Any computer may answer, a stranger as well as the named one, so the
// query takes every answer for the whole wait of kPeerAddressWait rather than the first:
// each answer gives one address (the first it lists: a computer with several gives one),
// and `done` gets each distinct address once. More than one means several computers claim
// the name.
void askPeerAddress(const QString& name, const LanInterface& lan, QObject* context,
                    PeerAddresses done);

} // namespace platform
