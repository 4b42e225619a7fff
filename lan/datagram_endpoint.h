#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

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
    // The reader thread has ended while the port was open: nothing more will arrive.
    void receivingStopped();
    // `count` datagrams were thrown away since the last report: more were waiting than
    // memory is allowed to hold, or than the kernel's receive buffer held before the reader
    // thread got to them (told with the next datagram that gets through).
    void datagramsDropped(qint64 count);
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

    struct Received
    {
        QByteArray bytes;
        quint32 sender; // IPv4 address in host byte order
    };
    std::mutex m_queueLock;
    std::deque<Received> m_queue;
    qsizetype m_queuedBytes = 0;
    qint64 m_dropped = 0;
    bool m_deliveryPosted = false;
};

} // namespace platform
