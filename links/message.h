#pragma once

// The plain values a link and the core exchange (see link.h for the contract): copyable,
// without sockets or encodings, registered as metatypes for queued connections.

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

namespace links {

// The protocols, one per link.
enum class LinkKind {
    Ombrel,      // this program's own datagrams: UDP 40027, GB18030 text with its header
    IpMessenger, // IP Messenger and its family (FeiQ, iptux): UDP/TCP 2425
};

// Whether a message went to one computer or to all the user could reach.
enum class MessageKind { Direct, Broadcast };

// A computer that speaks a link, as that link knows it.
struct Peer
{
    LinkKind link = LinkKind::Ombrel;
    // The dotted IPv4 address its datagrams come from and replies go to.
    QString address;
    // The name the user knows it by and a reply by name goes to: for the program's own link
    // the host name its message header gives; for IP Messenger the user's nick. Exactly as
    // received (a front end shows it through visibleComputerName); empty when the peer gave
    // none (a text without a header).
    QString name;
    // The computer's host name as the peer gives it (IP Messenger's host field); for the
    // program's own link the same as `name`.
    QString hostName;
    // IP Messenger's group; empty where the protocol has none.
    QString group;

    friend bool operator==(const Peer&, const Peer&) = default;
};

// A file or folder a message offers for the taking (IP Messenger's attachments).
struct OfferedFile
{
    quint64 id = 0; // the sender's number for it within its message
    // Exactly as the sender wrote it: saved only under a safe local name (files/new_file.h).
    QString name;
    quint64 size = 0;
    qint64 modified = 0; // seconds since 1970, as the sender wrote it
    bool folder = false;

    friend bool operator==(const OfferedFile&, const OfferedFile&) = default;
};

// A message that arrived.
struct Message
{
    Peer sender;
    MessageKind kind = MessageKind::Direct;
    // The text decoded, exactly as the sender wrote it (line breaks as CR LF, the signature
    // included). Where `headerIncluded`, it begins with the sender's own header line naming
    // sender and time (the program's own format) and the history shows it as it is;
    // otherwise it is the body alone and the core writes the header line from `sender` and
    // `receivedAt`.
    QString text;
    bool headerIncluded = false;
    // When this computer received it (the link's clock).
    QDateTime receivedAt;
    // The files it offers, and the sender's number for the message they are fetched by.
    QList<OfferedFile> files;
    quint64 offerNumber = 0;
};

// A send the core asks a link to make: one message to one peer. A broadcast is one
// OutgoingMessage of kind Broadcast per peer.
struct OutgoingMessage
{
    Peer to;
    MessageKind kind = MessageKind::Direct;
    // The user's text and signature, line breaks as CR LF. Each link puts them together as
    // its protocol carries them (the program's own: header CR LF body "——" signature).
    QString body;
    QString signature;
    // This computer's name in the header (the host name) and the time the header shows.
    QString from;
    QDateTime time;
    // Local paths of files and folders offered with it, for the peer to fetch: only a link
    // whose protocol carries files takes them (IP Messenger); the others refuse the send.
    QStringList attachments;
};

// Whether an OutgoingMessage fits the link's protocol, and its size there.
struct MessageFit
{
    qsizetype bytes = 0;     // what the text takes on the wire, encoded
    qsizetype mostBytes = 0; // the most the protocol (or the known peers) take in one message
    bool fits() const { return bytes <= mostBytes; }
};

// One send, from the moment it was handed over.
using SendId = quint64;

// What became of a send.
enum class SendOutcome {
    Sent,      // it left this computer; nothing more is known yet
    Delivered, // the peer's receipt came (links with receipts: IP Messenger)
    Refused,   // the peer's computer refused it, or no computer has its address (`refusal`)
    Unrefused, // links without receipts: no refusal came and none will (an echo sent after
               // it came back, or the wait for refusals is over with the computer there)
    NoReceipt, // sent (and resent, where the protocol does) but no receipt came in time
    Failed,    // it could not leave this computer (`reason` says why)
};

// How a computer refused a message, as its answer (an ICMP error) says.
enum class Refusal {
    None,
    NotListening, // nothing receives on the protocol's port there (port unreachable)
    Prohibited,   // a firewall there rejected it (administratively prohibited)
    NobodyThere,  // no computer answered for the address (host unreachable: nobody answered
                  // the ARP question, here or at a router)
};

// One report on a send. `send()` returns the first (Sent or Failed); a Sent may be followed,
// by sendReported with the same id, by at most one of Delivered, Refused, Unrefused or
// NoReceipt (for the program's own link: a direct message by Refused or Unrefused, as soon
// as it is known, within a few seconds; a broadcast's by Refused within a few seconds, or
// nothing at all).
struct SendReport
{
    SendId id = 0;
    Peer to;
    SendOutcome outcome = SendOutcome::Sent;
    Refusal refusal = Refusal::None;
    // Failed: the system's reason in its own words (strerror), for the history's error line.
    QString reason;
};

// What became of a file or folder offered with a message (OutgoingMessage::attachments),
// reported by the link that sent it.
struct FileSendReport
{
    enum class Outcome {
        Fetched,   // the peer took it whole; the offer ends
        BrokenOff, // a fetch ended before the end (`reason`); the offer stays for another try
        Ended,     // the offer ended unfetched (`reason`: it expired, the file changed, the
                   // peer declined it or left)
    };
    SendId send = 0;
    Peer to;
    QString path; // as the message named it
    Outcome outcome = Outcome::Fetched;
    QString reason; // in the user's words
};

// Messages a link threw away while they arrived (a flood, a full buffer), reported while it
// goes on: for each sender at most once a second, and once more when its flood is over.
struct LossReport
{
    // A sender beyond its allowance: what was thrown away of its messages since its flood
    // began (the count so far, not since its last report).
    struct Sender
    {
        QString address; // dotted IPv4
        qint64 count = 0;
        bool over = false; // its flood is over: `count` is final; a next one counts anew
    };
    QList<Sender> senders;
    // Thrown away since the last report without a sender to blame: the kernel's drops at a
    // full receive buffer, and what came while the link's memory limit was reached.
    qint64 dropped = 0;
};

// The link could not open its port.
struct PortProblem
{
    quint16 port = 0;
    int error = 0; // errno of the bind
    // The program holding the port, as far as this user may see (EADDRINUSE only): found
    // at all, and its name, process and user where the system tells.
    bool holderFound = false;
    QString holderProgram;
    qint64 holderProcessId = 0;
    QString holderUser;
    bool tcp = false; // a TCP port (IP Messenger's file server), else UDP
};

// What a link is told about this computer: at start, and again when the network changes.
struct LocalIdentity
{
    QString hostName;
    QString userName;         // the login or full name: IP Messenger's nick
    QString address;          // the LAN's own address (dotted IPv4); empty without a network
    QString broadcastAddress; // the LAN's broadcast address; empty without a network
};

} // namespace links

Q_DECLARE_METATYPE(links::Peer)
Q_DECLARE_METATYPE(links::Message)
Q_DECLARE_METATYPE(links::SendReport)
Q_DECLARE_METATYPE(links::LossReport)
Q_DECLARE_METATYPE(links::PortProblem)
Q_DECLARE_METATYPE(links::FileSendReport)
