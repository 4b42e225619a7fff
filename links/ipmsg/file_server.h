#pragma once

#include "links/clock.h"
#include "links/ipmsg/attachments.h"
#include "links/ipmsg/file_upload.h"
#include "links/message.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace links::ipmsg {

// The files this computer's messages offer, served on TCP 2425 (Upload, one per
// connection): each only to the address it was offered to, only for the packet number of
// its message and its file ID, for a bounded time; any other request is closed at once, as
// is a connection beyond the bounds. What becomes of each offered file is `reported`.
class FileServer final : public QObject
{
    Q_OBJECT

  public:
    // An offer stays open this long: ten minutes, time for a colleague to come back to the
    // message and accept it, and no open door to the computer's files all day. A fetch
    // under way at its end goes on to its own end.
    static constexpr std::chrono::milliseconds kOfferLifetime{10 * 60 * 1000};
    // A peer that takes no byte (or sends no request) for this long is cut off. Real
    // fetches pause for milliseconds at most, even under load (bench/file_transfer.py: iptux's
    // engine fetching 200 MiB with every core busy, 3 to 8 ms at the longest), so this leaves
    // room for a receiver's slow disk; a receiver itself gives up on a silent sender after
    // as long (FileFetch::kLongestSilence).
    static constexpr std::chrono::milliseconds kLongestStall{30000};
    // Connections at once: a receiver fetches a message's files one after another (iptux,
    // IP Messenger), so four from one address leave room for a second message's; the total
    // bounds what a LAN's peers can hold open together.
    static constexpr int kMostConnections = 32;
    static constexpr int kMostConnectionsPerAddress = 4;
    // Files one message offers: IDs 0 to 9 read the same in decimal and in hex, as iptux
    // writes and asks for them.
    static constexpr int kMostFilesPerMessage = 10;
    // Files offered at once, all messages together.
    static constexpr int kMostOffers = 1024;

    // A local file or folder as a message offers it.
    struct File
    {
        OfferedFile offered;
        QString path; // as the message named it
    };
    // The files at `paths` as one message offers them, IDs from 0; none where one is not
    // there or cannot be read (`reason` names it).
    static std::optional<QList<File>> describe(const QStringList& paths, QString* reason);

    explicit FileServer(const links::Clock& clock, QObject* parent = nullptr);
    ~FileServer() override;

    // Listens on `port` of every address; false (listenError) where it cannot.
    bool listen(quint16 port);
    int listenError() const { return m_listenError; }
    bool isListening() const { return m_listener >= 0; }
    // The port it listens on (the system's choice where listen(0)).
    quint16 port() const;
    // Ends every connection and offer; nothing more is reported.
    void close();

    int offerCount() const { return int(m_offers.size()); }
    // Offers `files` (describe's) to `to` with the message `number` that send `send` sent,
    // names in the stream of a folder encoded as `encoding`.
    void offer(links::SendId send, const links::Peer& to, quint64 number, TextEncoding encoding,
               const QList<File>& files);
    // Ends the offers to `address` (all, or those of message `number`), reported Ended with
    // `reason`; fetches under way go on.
    void endOffers(const QString& address, const QString& reason,
                   std::optional<quint64> number = std::nullopt);

    // Tests shorten them.
    void setLongestStall(std::chrono::milliseconds stall) { m_longestStall = stall; }
    void setOfferLifetime(std::chrono::milliseconds lifetime) { m_lifetime = lifetime; }

  signals:
    void reported(const links::FileSendReport& report);

  private:
    // address, packet number, file ID
    using Key = std::tuple<QString, quint64, quint64>;
    struct Offer
    {
        links::SendId send = 0;
        links::Peer to;
        TextEncoding encoding = TextEncoding::Utf8;
        File file;
        links::Clock::Instant until;
        int uploads = 0;
        bool over = false; // expired or ended while a fetch was under way
        QString overReason;
    };

    void onConnection();
    void onRequested(Upload* upload, const Upload::Request& request);
    void onEnded(Upload* upload, Upload::End end, const QString& reason);
    void expire();
    void armExpiry();
    void report(const Offer& offer, links::FileSendReport::Outcome outcome,
                const QString& reason = {});
    QString expiryReason() const;

    const links::Clock& m_clock;
    int m_listener = -1;
    int m_listenError = 0;
    std::unique_ptr<QSocketNotifier> m_accepting;
    std::map<Key, Offer> m_offers;
    // Each connection and the offer it serves, once it asked for one.
    std::map<Upload*, std::optional<Key>> m_uploads;
    QTimer m_expiry;
    std::chrono::milliseconds m_longestStall = kLongestStall;
    std::chrono::milliseconds m_lifetime = kOfferLifetime;
};

} // namespace links::ipmsg
