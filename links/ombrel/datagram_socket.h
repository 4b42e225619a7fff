#pragma once

#include "lan/icmp_socket.h"
#include "links/clock.h"
#include "links/message.h"
#include "links/ombrel/fair_queue.h"
#include "links/ombrel/loss_tally.h"
#include "links/ombrel/refusal_matcher.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace links::ombrel {

// The link's one UDP socket: it receives on the program's port and sends from it.
// datagramArrived() is raised on the owner's thread once per received datagram.
//
// A reader thread empties the socket as datagrams come, so a burst that
// arrives while the owner's thread is busy (laying out a long text, a dialog's own loop)
// waits in memory instead of overflowing the kernel's receive buffer, which a stock kernel
// caps at a few hundred small datagrams. The owner's thread gets them a slice at a time,
// with its other events (input, painting) served between slices, so a flood never freezes
// it. On the reader thread a sender beyond its allowance (SenderAllowances) has its excess
// thrown away; what is kept waits in the FairQueue, whose senders take turns; what is lost
// is counted (LossTally) and told while the flood lasts.
class DatagramSocket : public QObject
{
    Q_OBJECT

  public:
    explicit DatagramSocket(const Clock& clock = SystemClock::instance(),
                            QObject* parent = nullptr);
    ~DatagramSocket() override;

    // Binds `port` (0: one the system picks), after closing what was open. On failure the
    // socket still sends (from a port the system picks) and bindError() tells why it failed
    // (an errno value). `broadcasts`: datagrams may go to broadcast addresses (a protocol with presence
    // announces itself so); else such a send fails, as the system's default has it.
    bool open(quint16 port, bool broadcasts = false);
    bool isBound() const { return m_reader.joinable(); }
    int bindError() const { return m_bindError; }
    // Sends `datagram` to `address` (dotted IPv4) as send `id`; false, with sendError() the
    // errno, where it could not go out. `withEcho`: an ICMP echo request follows it on the same
    // path; its reply (echoAnswered) comes after any refusal of the datagram.
    bool sendDatagram(SendId id, const QString& address, quint16 port, const QByteArray& datagram,
                      bool withEcho = false);
    int sendError() const { return m_sendError; }

  signals:
    // `senderAddress` is the dotted IPv4 address the datagram came from.
    void datagramArrived(const QByteArray& bytes, const QString& senderAddress);
    // The reader thread has ended while the port was open: nothing more will arrive.
    void receivingStopped();
    // Datagrams thrown away: a sender's beyond its allowance, more than memory is allowed to
    // hold, or more than the kernel's receive buffer held before the reader got to them.
    // Told after the datagrams that arrived before them (LossTally says when).
    void lossesReported(const links::LossReport& report);
    // The computer a send went to refused it (see RefusalMatcher). Once at most for each
    // send. A firewall that drops datagrams silently gives no such answer.
    void sendRefused(links::SendId id, links::Refusal refusal);
    // The computer answered the echo that followed send `id`. Every refusal of that send the
    // computer made has been told before it: the reader reads the refusals first.
    void echoAnswered(links::SendId id);

  private:
    void closeSocket();
    void receiveUntilStopped();
    void deliverQueued();
    void readRefusals();
    void readEchoReplies();
    // Moves what the reader took into the queue, with the losses due, and tells the owner's
    // thread.
    void queueReceived(std::vector<FairQueue::Datagram>& arrived, LossTally& tally);

    const Clock& m_clock;
    int m_socket = -1;
    int m_bindError = 0;
    int m_sendError = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_reader;
    // The owner's thread only.
    RefusalMatcher m_refusals;
    // Echo requests that followed sends: the request's sequence number to the send and its
    // address (host order). A few at a time: only direct messages take one.
    struct Echo
    {
        quint16 sequence;
        SendId id;
        quint32 address;
    };
    std::deque<Echo> m_echoes;
    quint16 m_lastEcho = 0;
    platform::IcmpSocket m_echo;

    std::mutex m_queueLock;
    FairQueue m_queue;
    LossTally::Report m_losses;
    bool m_deliveryPosted = false;
};

} // namespace links::ombrel
