#pragma once

#include "links/clock.h"
#include "links/ipmsg/packet.h"
#include "links/ipmsg/packet_numbers.h"
#include "links/message.h"

#include <QHash>
#include <QObject>

#include <deque>
#include <functional>
#include <optional>
#include <random>

namespace links::ipmsg {

// The IP Messenger protocol without its socket: presence (entries, their answers, exits),
// messages out with their receipts and resends, messages in with theirs. What it sends goes
// through `Transmit`; what arrives comes in by receive(); its timers are moments of the
// clock: the owner runs runDue() at nextDue() (and whenever dueChanged says it moved). So a
// test drives it through a table of packets and moments, without sockets or sleeps.
class Engine : public QObject
{
    Q_OBJECT

  public:
    // Sends `datagram` to port 2425 of `address`; false (with the system's reason) where it
    // could not leave this computer.
    using Transmit =
        std::function<bool(const QString& address, const QByteArray& datagram, QString* reason)>;

    // Resends of an unconfirmed message: three, a second apart, as these peers do; then a
    // second more for the last receipt.
    static constexpr int kTransmissions = 4;
    static constexpr std::chrono::milliseconds kResendInterval{1000};
    // The most text a message may hold, in UTF-8 bytes: iptux reads 8,192 bytes of a packet
    // after converting it to UTF-8, its header with it, cuts the rest and still confirms.
    static constexpr qsizetype kMostTextUtf8Bytes = 8000;
    // Answers (entries, receipts, our version) to one address: a burst of this many, then
    // this many a second; and to every address together a second. An entry or message with a
    // forged source then costs a bounded answer, so the program amplifies no flood.
    static constexpr int kAnswerBurst = 8;
    static constexpr int kAnswersPerSecond = 4;
    static constexpr int kAllAnswersPerSecond = 100;
    // Our answer to an entry waits up to this long, at random, so the copies on a LAN do not
    // answer a newcomer all at once.
    static constexpr std::chrono::milliseconds kLongestEntryAnswerDelay{100};
    // The peers kept; entries from further addresses are not listed.
    static constexpr int kMostPeers = 1024;
    // The packet numbers of each sender remembered, to show a resent message once.
    static constexpr int kNumbersKept = 64;

    Engine(const links::Clock& clock, PacketNumbers& numbers, Transmit transmit,
           QObject* parent = nullptr);

    // This computer as it announces itself; `receiving`: whether it receives on 2425 (a
    // front end that only sends neither announces itself nor answers).
    void setLocal(const links::LocalIdentity& local, bool receiving);
    // BR_ENTRY to the LAN's broadcast address and 255.255.255.255.
    void announce();
    // BR_EXIT the same way.
    void leave();
    // For a front end that only sends: the BR_ENTRY that asks who is there (their answers
    // list them), to be sent to `address`; for an empty `address` it goes to everyone now.
    // leaveAsked() is then the BR_EXIT to those asked, sent when this front end ends.
    QByteArray askingEntry(const QString& address);
    void leaveAsked();

    // A datagram that arrived on 2425 from `address` (dotted IPv4).
    void receive(QByteArrayView datagram, const QString& address);

    // The text with the list of the files its attachments offer, as sent.
    links::MessageFit fit(const links::OutgoingMessage& message) const;
    // A SENDMSG of `message`, with FILEATTACHOPT and the list of `files` where it offers
    // any; `number`: its packet number, which the peer fetches them by.
    links::SendReport send(links::SendId id, const links::OutgoingMessage& message,
                           const QList<links::OfferedFile>& files = {}, quint64* number = nullptr);
    // How a message to `address` is encoded: UTF-8 where it announced it reads it.
    TextEncoding encodingFor(const QString& address) const;

    // The request for a file `offerNumber` offered, from its start (GETFILEDATA, sent over
    // TCP to the sender's 2425), or for a folder (GETDIRFILES).
    QByteArray fileRequest(quint64 offerNumber, quint64 fileId, bool folder);
    // What a known peer announced of its encoding.
    TextEncoding announcedEncoding(const QString& address) const;

    std::optional<links::Clock::Instant> nextDue() const;
    // Does what is due by now: resends, give-ups, entry answers.
    void runDue();

    // What the text of `message` is on the wire: body "——" signature, as the program's own
    // messages carry it, with no header (these peers show sender and time themselves).
    static QString wireText(const links::OutgoingMessage& message);
    // Whether a version field is this program's own.
    static bool isOwnVersion(QByteArrayView version);
    static QByteArray ownVersion();

  signals:
    void messageReceived(const links::Message& message);
    void peerAnnounced(const links::Peer& peer);
    void peerLeft(const links::Peer& peer);
    void sendReported(const links::SendReport& report);
    // The peer at `address` declined the files of our message `number` (RELEASEFILES).
    void filesReleased(const QString& address, quint64 number);
    // nextDue() changed: the owner sets its timer anew.
    void dueChanged();

  private:
    struct KnownPeer
    {
        links::Peer peer;
        bool readsUtf8 = false;
        TextEncoding announced = TextEncoding::Unknown;
        bool ownProgram = false;
    };
    struct PendingSend
    {
        links::SendId id;
        links::Peer to;
        quint32 number;
        QByteArray datagram;
        int transmissions;
        links::Clock::Instant due;
    };
    struct PendingAnswer
    {
        QString address;
        links::Clock::Instant due;
    };
    // A token bucket: answers still allowed, refilled with time.
    struct Allowance
    {
        double tokens;
        links::Clock::Instant at;
    };

    void onEntry(const Packet& packet, const QString& address);
    void onExit(const QString& address);
    void onMessage(const Packet& packet, const QString& address);
    void onReceipt(const Packet& packet, const QString& address);
    bool mayAnswer(const QString& address);
    void answer(const QString& address, quint32 command, const QByteArray& extra);
    QByteArray packet(quint32 number, quint32 command, const QByteArray& extra) const;
    QByteArray entryPacket(quint32 command);
    // An entry packet of `mode` to the LAN's broadcast address and to 255.255.255.255.
    void toEveryone(quint32 mode);
    void transmitToEveryone(const QByteArray& packet);
    bool isDuplicate(const QString& address, quint64 number);
    links::Peer senderOf(const Packet& packet, const QString& address) const;

    const links::Clock& m_clock;
    PacketNumbers& m_numbers;
    Transmit m_transmit;
    links::LocalIdentity m_local;
    bool m_receiving = false;
    QStringList m_asked; // "" for the whole LAN
    std::mt19937 m_random{std::random_device{}()};

    QHash<QString, KnownPeer> m_peers;
    std::deque<PendingSend> m_sends;
    std::deque<PendingAnswer> m_entryAnswers;
    QHash<QString, Allowance> m_allowances;
    Allowance m_allAnswers;
    QHash<QString, std::deque<quint64>> m_seenNumbers;
};

} // namespace links::ipmsg
