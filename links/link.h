#pragma once

// The one interface between the core and a LAN messaging protocol.
//
// Each protocol the program speaks is one Link, in a folder of its own under links/
// (links/ombrel/: the program's own datagrams on UDP 40027; links/ipmsg/: the IP Messenger
// protocol on UDP/TCP 2425). A link owns its sockets, its threads, its wire format and its
// encodings; the core above it sees only plain values (links/message.h): peers, messages
// in, sends out and what became of them. The core holds one Link per protocol and treats
// them alike: a handler never asks which protocol it speaks, beyond choosing the link a
// peer speaks (Peer::link).
//
// Threads: a link lives on the thread that made it (the GUI thread) and emits every signal
// there, whatever threads it runs inside.

#include "links/message.h"

#include <QObject>

namespace links {

// A file a peer offered, fetched into a folder of this computer: made by a link whose
// protocol carries files (Link::fetchFile). It reports on the thread it lives on and is
// deleted by its owner once it finished or failed.
class FileFetch : public QObject
{
    Q_OBJECT

  public:
    using QObject::QObject;
    // Every outcome comes by a signal, after start() returned.
    virtual void start() = 0;
    // The user no longer wants it: the connection closed and what was written of it removed
    // now. No signal comes after it.
    virtual void cancel() = 0;

  signals:
    // Now and then while bytes come.
    void progressed(quint64 received, quint64 size);
    // The whole file is at `path`.
    void finished(const QString& path);
    // Nothing is kept; `reason` says why, in the user's words.
    void failed(const QString& reason);
};

class Link : public QObject
{
    Q_OBJECT

  public:
    using QObject::QObject;

    virtual LinkKind kind() const = 0;

    // Opens the protocol's port and starts receiving. Where the port cannot be opened the
    // link says so once with portProblem, still sends (from a port the system picks), and
    // tries again by itself now and then until the port opens (portOpened).
    virtual void open(const LocalIdentity& local) = 0;
    // For a front end that only sends (the command line): a port the system picks, so it
    // runs beside a window on the same computer; nothing that arrives is reported, but
    // answers to what it sends (refusals, receipts) are. A protocol port it would take
    // (IP Messenger's, for its receipts) and cannot is told by portProblem.
    virtual void openForSending(const LocalIdentity& local) = 0;
    // The network changed: a link with presence announces itself again.
    virtual void setLocal(const LocalIdentity& local) = 0;
    // The program ends: a link with presence says goodbye. No signal comes after it.
    virtual void close() = 0;
    // Whether the protocol's port is open and received on.
    virtual bool isReceiving() const = 0;

    virtual MessageFit fit(const OutgoingMessage& message) const = 0;
    // Hands `message` to the wire and returns at once with the first report; later reports
    // come by sendReported. Never blocks, never waits for the peer. A message with
    // attachments is Failed by a link whose protocol carries no files; one that carries them
    // serves each to the peer and tells what became of it by fileSendReported.
    virtual SendReport send(const OutgoingMessage& message) = 0;
    // A fetch of `file`, which the message `offerNumber` from `from` offered, into `folder`
    // (not started; the caller owns it). None where the protocol carries no files.
    virtual FileFetch* fetchFile(const Peer& from, quint64 offerNumber, const OfferedFile& file,
                                 const QString& folder)
    {
        Q_UNUSED(from);
        Q_UNUSED(offerNumber);
        Q_UNUSED(file);
        Q_UNUSED(folder);
        return nullptr;
    }
    // A front end that only sends asks who receives by this protocol at `address`, or on the
    // whole LAN where it is empty: the answers come as peerAnnounced. For one address
    // askEnded(address) follows once no answer is to come (it came, the computer refused, or
    // the wait is over), also from a link without presence. Whoever was asked is told, when
    // the link closes, that this computer went.
    virtual void ask(const QString& address)
    {
        if (!address.isEmpty())
            QMetaObject::invokeMethod(
                this, [this, address] { emit askEnded(address); }, Qt::QueuedConnection);
    }

  signals:
    void askEnded(const QString& address);
    void messageReceived(const links::Message& message);
    // A peer said it is here (an entry or its answer; again after a change of name), or
    // that it leaves. Links without presence never emit them.
    void peerAnnounced(const links::Peer& peer);
    void peerLeft(const links::Peer& peer);
    // A later report on a send that `send()` returned Sent for.
    void sendReported(const links::SendReport& report);
    void lossesReported(const links::LossReport& report);
    void portProblem(const links::PortProblem& problem);
    // The port opened after a portProblem.
    void portOpened(quint16 port);
    // The TCP port files are served on opened after a portProblem with `tcp`.
    void tcpPortOpened(quint16 port);
    // A file offered with a message was fetched, a fetch broke off, or its offer ended.
    void fileSendReported(const links::FileSendReport& report);
    // Receiving stopped while the port was open (the socket went): nothing more arrives.
    void receivingStopped();
};

} // namespace links
