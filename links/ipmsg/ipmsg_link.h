#pragma once

#include "links/clock.h"
#include "links/ipmsg/engine.h"
#include "links/ipmsg/file_fetch.h"
#include "links/ipmsg/file_server.h"
#include "links/ipmsg/packet_numbers.h"
#include "links/link.h"
#include "links/ombrel/datagram_socket.h"

#include <QTimer>

namespace links::ipmsg {

// The IP Messenger protocol on UDP 2425, as IP Messenger, FeiQ and iptux speak it: presence
// (an entry at start and when the network changes, an exit at the end), a receipt for each
// message, resends until it comes. The port is exclusive, as on those messengers: while
// another program holds it the link says which and tries again now and then. What arrives
// passes the same socket as the program's own datagrams (allowances, turns, loss reports);
// the protocol itself is the Engine's. The files its messages offer are served on TCP 2425
// (FileServer), which it listens on beside the UDP port, and tries again the same way.
class IpmsgLink final : public Link
{
    Q_OBJECT

  public:
    explicit IpmsgLink(const Clock& clock = SystemClock::instance(),
                       const QString& numbersPath = PacketNumbers::defaultPath(),
                       QObject* parent = nullptr);
    ~IpmsgLink() override;

    LinkKind kind() const override { return LinkKind::IpMessenger; }
    void open(const LocalIdentity& local) override;
    // Receipts come to port 2425 of this computer: a front end that only sends takes the
    // port while no window holds it, else its sends cannot be confirmed and are refused.
    void openForSending(const LocalIdentity& local) override;
    void setLocal(const LocalIdentity& local) override;
    void close() override;
    bool isReceiving() const override { return m_receiving && m_socket.isBound(); }
    MessageFit fit(const OutgoingMessage& message) const override;
    SendReport send(const OutgoingMessage& message) override;
    // A BR_ENTRY, to one computer with an echo request behind it: a refusal, or the peer's
    // answer, ends the wait at once; the echo's answer kAnswerAfterEchoMs later (a kernel
    // limits its refusals to about one a second, so many sends in a row get none); else
    // kAskWaitMs does, for a computer that answers no ping. Only where this front end holds
    // UDP 2425, where the answers come.
    void ask(const QString& address) override;
    // iptux answers an entry 0.5 ms after it came, in user space, after the kernel's echo
    // reply; a computer that answers no ping is waited for as long as the LAN is for names.
    static constexpr int kAnswerAfterEchoMs = 10;
    static constexpr int kAskWaitMs = 250;

    // Over TCP 2425 of the sender's address (FileFetch).
    links::FileFetch* fetchFile(const Peer& from, quint64 offerNumber, const OfferedFile& file,
                                const QString& folder) override;
    // How long a sender may fall silent before its file is given up (tests shorten it).
    void setLongestSilence(std::chrono::milliseconds silence) { m_longestSilence = silence; }
    // The file server's bounds in time (tests shorten them).
    void setLongestStall(std::chrono::milliseconds stall) { m_server.setLongestStall(stall); }
    void setOfferLifetime(std::chrono::milliseconds lifetime)
    {
        m_server.setOfferLifetime(lifetime);
    }

  private:
    bool transmit(const QString& address, const QByteArray& datagram, QString* reason);
    void tryToBind();
    // Listens for fetches on TCP 2425; where it cannot, `tell`s which program holds it.
    bool listenForFetches(bool tell);
    SendReport refused(SendId id, const OutgoingMessage& message, const QString& reason) const;
    void armTimer();

    const Clock& m_clock;
    PacketNumbers m_numbers;
    ombrel::DatagramSocket m_socket;
    Engine m_engine;
    FileServer m_server;
    LocalIdentity m_local;
    QTimer m_bindRetry;
    QTimer m_due;
    bool m_receiving = false;
    bool m_sendingOnly = false;
    bool m_sendingOnOwnPort = false;
    bool m_closed = false;
    SendId m_lastSend = 0;
    // The computers asked, by the send of their entry, until their wait is over.
    QHash<SendId, QString> m_asking;
    void endAsking(SendId id);
    std::chrono::milliseconds m_longestSilence = FileFetch::kLongestSilence;
};

} // namespace links::ipmsg
