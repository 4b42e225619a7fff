#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Why a computer refused a datagram sent to it, as the ICMP error it answered says.
enum class SendRefusal {
    NotListening, // port unreachable: nothing receives on the port there
    Prohibited,   // administratively prohibited: a firewall rejected it
};

// The program's one UDP endpoint: it receives on the program's port and sends from it.
// datagramArrived() is raised on the owner's thread once per received datagram.
//
// A reader thread empties the socket as datagrams come, in batches, so a burst that
// arrives while the window is busy (a name lookup, a messenger send) waits in memory
// instead of overflowing the kernel's receive buffer, which a stock kernel caps at a few
// hundred small datagrams. The owner's thread gets them a slice at a time, with its other
// events (input, painting) served between slices, so a flood never freezes it.
//
// Senders take turns within a slice, so a colleague's message comes through in the middle
// of a stranger's flood, and a sender far beyond what a person or a script types has its
// excess thrown away as it arrives, before it takes memory or a place in the history.
class DatagramEndpoint : public QObject
{
    Q_OBJECT

  public:
    explicit DatagramEndpoint(QObject* parent = nullptr);
    ~DatagramEndpoint() override;

    // Binds the port, after closing what was open. On failure the endpoint still sends (from
    // a port the system picks) and bindError() tells why it failed (an errno value).
    bool setPort(qint32 portValue);
    // Opens a port the system picks, for sending alone: beside a window of this program that
    // holds the program's port, refusals of what is sent still come back here.
    bool openForSending();
    bool isBound() const { return m_reader.joinable(); }
    int bindError() const { return m_bindError; }
    // Encodes `text` for the wire and sends it as one datagram.
    bool sendDatagram(const QString& address, qint32 portValue, const QString& text);

  signals:
    // `senderAddress` is the dotted IPv4 address the datagram came from.
    void datagramArrived(const QByteArray& bytes, const QString& senderAddress);
    // After each turn of the owner's event loop that delivered datagrams: whether more wait
    // for a later turn, already received or still coming in (a burst goes on).
    void deliveryTurnEnded(bool moreWaiting);
    // The reader thread has ended while the port was open: nothing more will arrive.
    void receivingStopped();
    // `count` datagrams were thrown away in a burst: more were waiting than memory is
    // allowed to hold, or than the kernel's receive buffer held before the reader thread got
    // to them. Told once the burst is over and what got through has been delivered.
    void datagramsDropped(qint64 count);
    // `count` datagrams from `senderAddress` (dotted IPv4) were thrown away because it sent
    // far more than anyone types; told like datagramsDropped, once per sender and burst.
    void senderFlooded(const QString& senderAddress, qint64 count);
    // The computer at `address` (dotted IPv4) refused a datagram sent to it: its ICMP error
    // quotes a datagram sent there within the last few seconds, whole or its first
    // kShortestQuote bytes. Once at most for each datagram sent. A firewall that drops
    // datagrams silently gives no such answer; nor does a router that quotes less.
    void sendRefused(const QString& address, platform::SendRefusal refusal);

  private:
    bool open(quint16 port);
    void closeSocket();
    void receiveUntilStopped();
    void deliverQueued();
    void askForRefusals();
    void readRefusals();

    struct Sent
    {
        quint32 address; // IPv4, host byte order
        quint16 port;
        QByteArray start; // as much of the datagram as an ICMP error can quote
        qsizetype size;
        std::chrono::steady_clock::time_point at;
        bool refused = false;
    };
    struct Refusal
    {
        quint32 address;
        quint16 port;
        QByteArray quote;
        SendRefusal kind;
        std::chrono::steady_clock::time_point at;
    };
    void onRefusal(const Refusal& refusal);
    void forgetSendsBefore(std::chrono::steady_clock::time_point time);
    // The owner's thread only.
    std::deque<Sent> m_recentSends;

    int m_socket = -1;
    int m_bindError = 0;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_reader;

    // A datagram within the block of bytes a batch of them was received into.
    struct Received
    {
        QByteArray block;
        qsizetype offset;
        qsizetype size;
        quint32 sender; // IPv4 address in host byte order
    };
    // Thrown away since the last report: in all, and for each sender beyond its rate.
    struct Drops
    {
        qint64 all = 0;
        std::vector<std::pair<quint32, qint64>> bySender;
        bool any() const { return all > 0 || !bySender.empty(); }
    };
    static void addSenderDrops(Drops& drops, quint32 sender, qint64 count);
    // Moves what the reader took into the queues and tells the owner's thread; a burst that
    // is over makes its losses due; `moreComing` while the reader is still taking more of it.
    // True when the memory limit threw any of it away.
    bool queueReceived(std::vector<Received>& arrived, Drops& drops, bool burstOver,
                       bool moreComing);

    std::mutex m_queueLock;
    // Each sender's datagrams in arrival order, and the senders with some waiting, in turn.
    std::unordered_map<quint32, std::deque<Received>> m_queues;
    std::deque<quint32> m_turns;
    qsizetype m_queuedBytes = 0;
    Drops m_drops;
    bool m_reportDue = false;
    bool m_moreComing = false;
    bool m_deliveryPosted = false;
};

} // namespace platform
