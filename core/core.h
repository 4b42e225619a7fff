#pragma once

#include "core/app_state.h"
#include "core/message_text.h"
#include "history/history.h"
#include "lan/lan_interface.h"
#include "lan/network_watch.h"
#include "lan/subnet_scan.h"
#include "links/clock.h"
#include "links/link.h"
#include "links/ombrel/send_settler.h"

#include <QHash>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

// What can receive a message at a listed computer: this program (it announced itself on the
// IP Messenger port with this program's version), an IP Messenger-family messenger (IP
// Messenger, FeiQ, iptux), or nothing known (it answered the scan only).
enum class Receiver { Unknown, ThisProgram, IpMessenger };

// One row of the computer list: a computer at an address, found under `name`. Two rows with
// one name are two computers. A row without an address (put in by hand) is found by name.
struct ListedComputer
{
    QString name;
    QString address;
    Receiver receiver = Receiver::Unknown;
};

// The program without its window: the application state, the history, the link of each
// protocol (links/) and every handler. A front end passes in what the user typed and follows the
// history and the signals; it owns the controls, the core owns what happened.
class Core : public QObject
{
    Q_OBJECT

  public:
    // How long after a broadcast the refusals of its computers are awaited: as long as the
    // program's own link awaits those of a direct message whose computer answers no echo.
    static constexpr int kRefusalWaitMs = int(links::ombrel::SendSettler::kRefusalWait.count());
    // Answers from a working name server, the hosts file or the LAN take milliseconds, the
    // LAN's whole wait 250 ms; a lookup still out after a second waits for a name server
    // that is slow or silent (glibc gives up after 10 s), and the user is told so.
    static constexpr int kSlowLookupMs = 1000;
    // How long a command without a window waits for an IP Messenger user with the nick it
    // sends to: Windows IP Messenger answers an entry 0 to 4 s after it came, at random.
    static constexpr int kNickWaitMs = 4500;
    // Once one answered with the nick, how long others with the same nick are waited for
    // (to refuse, not guess): iptux answers 0.5 ms after the entry came, so peers like it
    // answer within a few ms of one another.
    static constexpr int kSameNickGraceMs = 50;

    // How a send ended: what a front end without a history view (a command line choosing
    // its exit code) goes by. The history says the same in the user's words.
    enum class SendOutcome {
        Sent,     // went out: to the target, to at least one listed computer, or taken by
                  // the messenger service
        Refused,  // not tried: no target, no text, or a text the messenger service cannot carry
        NotFound, // no address for the target, or for any listed computer
        Failed,   // the network or the messenger service did not take it
    };
    Q_ENUM(SendOutcome)

    explicit Core(QObject* parent = nullptr);
    // With another link for the program's own messages (a test's loopback link) and clock.
    // `ipmsgLink`: the IP Messenger link (none: the program speaks only its own protocol).
    Core(std::unique_ptr<links::Link> ownLink, const links::Clock& clock, QObject* parent = nullptr,
         std::unique_ptr<links::Link> ipmsgLink = nullptr);
    ~Core() override;

    // Startup, in two steps around the window's own set-up. The guard gives false when
    // another copy is already running: nothing else has been touched, the program must end.
    bool takeInstanceGuard();
    // The name of the instance lock, and of the running copy's door beside it.
    static inline const QString kInstanceName = QStringLiteral("ombrel.net.zindle");
    // The network interface the LAN is on, chosen by the user (--interface), before either
    // start. Without it the default route's interface, else the first that is neither a
    // tunnel nor a bridge of containers or virtual machines.
    void useInterface(const QString& name) { m_requestedInterface = name; }
    // The user asked (--autostart) that this copy start at log-on even though it runs from
    // its build tree, which a copy on trial does not.
    void requestAutostart() { m_autostartRequested = true; }
    void start();
    // The start of a front end that only sends (the command line): no guard, no log-on
    // entry, and a port the system picks, so it runs beside a window on the same computer.
    void startSendingOnly();

    // Whether a text can go out as a message of `kind`: not empty, and within one datagram.
    // Reports why not in the history.
    bool acceptsMessage(MessageKind kind, const QString& body, const QString& signature);
    // The three sends return at once; each ends later, from the event loop (a refused one
    // at once), with sendEnded. Several may run at a time; the window lets only one of each
    // kind start.
    // `attachments`: local paths of files or folders offered with the message, which only
    // an IP Messenger peer can fetch (at most kMostAttachments; the text may then be
    // empty). Each is told in the history when the peer has fetched it, and ends with
    // fileSendEnded.
    void sendToTarget(const QString& target, const QString& body, const QString& signature,
                      const QStringList& attachments = {});
    // Files and folders one message offers at most.
    static constexpr int kMostAttachments = 10;
    void broadcastMessage(const QString& body, const QString& signature,
                          const QList<ListedComputer>& computers);
    void sendViaMessenger(const QString& target, const QString& body, const QString& signature);
    void onDatagramArrived(const links::Message& message);
    // The user picked this row of the list (its exact name, not the shown form).
    void pickComputer(const ListedComputer& computer);
    // The user typed in the target box: it no longer shows the picked row or the arrival,
    // and a name typed there goes by the rules for typed names, whatever it spells.
    void targetEdited();
    // Starts a refresh; it ends with refreshEnded.
    void refreshComputerList();
    void cancelRefresh();
    void clearHistory();
    void saveHistory(const QString& fileName);
    // While a command of the command line runs on this core (the window's, which took it
    // through its door), what to do next is said in commands, not controls.
    void setRunningCommand(bool running) { m_commandLine = running || m_sendingOnly; }
    // While the user writes a message, arrivals leave the reply target alone: the text goes
    // to the computer the target box shows, not to whoever wrote last.
    void keepTarget(bool kept) { m_targetKept = kept; }

    // Start-up went wrong in a way the user must read (the port, the own address, the
    // lock, the first refresh): the window stays in view instead of going to the tray.
    // The start lasts until the first refresh has ended or could not begin.
    bool startedWithErrors() const { return m_startedWithErrors; }
    // Whether the messenger-service send can work here; known after start().
    bool messengerAvailable() const { return m_messengerAvailable; }
    // The link of the program's own messages (UDP 40027).
    const links::Link& ownLink() const { return *m_link; }
    // The computer list, top to bottom (in address order): what the scan found, merged with
    // what announced itself at each address, and the IP Messenger users that announced
    // themselves where the scan found nobody. The signals below tell each change as it
    // comes; the front ends show this list, they keep none of their own.
    const QList<ListedComputer>& listedComputers() const { return m_listed; }

    // A file an IP Messenger user offered with a message (core/file_offers.cpp).
    struct FileOffer
    {
        links::Peer from;
        QString senderName; // as the history names the sender
        quint64 offerNumber = 0;
        links::OfferedFile file;
        // While it is being fetched.
        links::FileFetch* fetch = nullptr;
    };
    // The offer fileOffered numbered `offer`, while it is kept; else none.
    const FileOffer* fileOffer(int offer) const;
    // Fetches the offered file into `folder`, under `name` (the offered one where empty)
    // made safe, or a name of its own there: never over another file. It ends with
    // fileReceiveEnded and a notice or an error line, but where the link cannot fetch it or
    // the offer is being fetched already (not fetched twice at once): then nothing comes.
    // Returns whether it started.
    bool receiveFile(int offer, const QString& folder, const QString& name = {});
    // Stops the fetch of `offer` where one runs: what came of it is removed, a notice says
    // so, fileReceiveEnded comes at once, and the offer can be received again. Returns
    // whether one ran.
    bool cancelFileReceive(int offer);
    // The offers kept for the taking: the latest ones.
    static constexpr int kMostFileOffers = 1024;

    AppState state;
    History history;

  signals:
    // An error line came while the program starts (the first refresh's included): the
    // window that went to the tray comes back, so that the user reads it.
    void startupErrorReported();
    // The input box is to be emptied: the text it held went out.
    void inputCleared();
    // The target box is to show `target`: a message came from there (replies go there) or
    // the user picked it in the list (not while the target is kept). It is the name's visible form (visibleComputerName).
    void targetChanged(const QString& target);
    // A message arrived; the user should see it. `sender` is empty when the text names none.
    void messageArrived(const QString& sender, const QString& text);
    // A send waits for name lookups: the send controls are busy until lookupEnded.
    void lookupStarted();
    // The lookup has waited kSlowLookupMs: `text` says for what, for the status line.
    void lookupWaiting(const QString& text);
    void lookupEnded();
    void messengerSendStarted();
    void messengerSendEnded();
    // Every call of a send ends with exactly one sendEnded, after its last history line.
    void sendEnded(Core::SendOutcome outcome);
    // After a direct message's sendEnded(Sent): what became of it is known, and told in an
    // error line where it was refused or nobody has its address; no more lines will come of
    // it. Soon after the send: at the computer's answer to an echo sent behind the message,
    // else once the wait for refusals is over (at once for an IP Messenger peer's, whose
    // sendEnded comes with its receipt).
    void sendSettled();
    // A broadcast's wait for refusals (kRefusalWaitMs from its last datagram) is over and
    // the computers that refused it are named in the history.
    void broadcastRefusalsReported();
    void refreshStarted();
    // A computer answered the scan at `address`; `name` exactly as found (the list shows
    // its visibleComputerName), or the nick and host name of an IP Messenger user there.
    void computerFound(const QString& name, const QString& address, Receiver receiver);
    // A computer whose answer came after its turn, for row `row` of the list (which stays in
    // address order); also after refreshEnded, and for an IP Messenger user who announced
    // himself from an address the list lacks.
    void computerInserted(const QString& name, const QString& address, int row, Receiver receiver);
    // Row `row` is now this: a computer there announced itself, or its messenger left.
    void computerChanged(const QString& name, const QString& address, int row, Receiver receiver);
    // Row `row` is gone: it was an IP Messenger user the scan had not found, who left.
    void computerRemoved(int row);
    void hostProbed(int hostNumber);
    void refreshEnded();
    // After refreshEnded: no computer of this refresh will be found any more.
    void computerListSettled();
    // A message offered a file (its history line came just before): `offer` is its number
    // for receiveFile.
    void fileOffered(int offer, const QString& name, quint64 size);
    void fileProgress(int offer, quint64 received, quint64 size);
    void fileReceiveEnded(int offer, bool received);
    // A file or folder a sendToTarget offered (its path as given) was fetched whole by the
    // peer (`fetched`), or its offer ended unfetched: it expired, the file changed, the peer
    // declined it or left. Not told where the program ends first.
    void fileSendEnded(const QString& path, bool fetched);

  private:
    // The name a send goes to: the exact name of the latest sender or picked computer while
    // the target box still shows it in its visible form, else the box's text.
    QString addressedName(const QString& shownTarget) const;
    void readOwnAddress();
    void useLan(const std::optional<platform::LanInterface>& lan);
    // Chooses the LAN again as at start; says so and refreshes the list when it changed.
    void onNetworkChanged();
    void onScanFinished(SubnetScan::End end);
    void onLateComputerFound(const QString& name, const QString& address);
    bool hasTarget(const QString& target);
    // A direct message to the one computer `target` was found at.
    void sendToAddress(const QString& target, const QString& address, const QString& body,
                       const QString& signature, const QStringList& attachments);
    bool hasBody(const QString& body);
    // The IPv4 addresses of a computer the user names. A reply to an arrival (the target
    // box still shows its name) goes where the message came from. Any other name: from the
    // system resolver, else the row the target box shows when the user picked it, else
    // where the last complete scan found that name, else asked on the LAN (mDNS for
    // ".local" names; LLMNR, mDNS and NetBIOS for single labels), and only when none of
    // them knows it, where the latest message under that name came from (said in a notice:
    // anyone can send under any name). None when nobody knows it; several when different
    // computers carry the name. Nothing blocks: `done` gets the answer from the event loop.
    void addressOf(const QString& name, std::function<void(const QStringList& addresses)> done);
    // The IP Messenger users known by the nick (or "nick (host)") `name`.
    QStringList ipmsgAddressesOf(const QString& name) const;
    // Calls `done` with them once one answered the LAN's question (and those that answer as
    // fast), or after kNickWaitMs; never once `context` is gone.
    void awaitIpmsgNick(const QString& name, QObject* context,
                        std::function<void(const QStringList& addresses)> done);
    // The same for several names at once, in their order.
    void addressesOf(const QStringList& names,
                     std::function<void(const QList<QStringList>& addresses)> done);
    // Says in the history why `addresses` found for `target` name no single computer.
    bool isOneComputer(const QString& target, const QStringList& addresses);
    void reportNoNetwork(const QString& target);
    // What a finished refresh adds on a LAN wider than a scan covers: which part it
    // scanned, and that the rest is reached by name only. "" on a LAN it covers.
    QString beyondTheScanText() const;

    // What goes to `address` under `name` as a message of `kind`.
    links::OutgoingMessage outgoing(const QString& address, const QString& name, MessageKind kind,
                                    const QString& body, const QString& signature) const;
    links::LocalIdentity localIdentity() const;

    // A message just went as each of `sentTo` (its send, the name it went to): a computer
    // that refuses it is named in an error line, at once for a direct send, in one line for a
    // broadcast.
    struct SentTo
    {
        links::SendId id;
        QString name;
        QString address;
        bool refused = false;
    };
    void awaitRefusals(QList<SentTo> sentTo, bool broadcast);
    // "No computer at this address", for a message to `sent`.
    QString noComputerText(const SentTo& sent) const;
    void onSendReported(const links::SendReport& report);
    void reportBroadcastRefusals();
    void onLossesReported(const links::LossReport& report);
    void onPortProblem(const links::PortProblem& problem);
    static constexpr quint16 kIpmsgPort = 2425;
    static QString portErrorText(const links::PortProblem& problem);
    // Who holds the port of `problem`, and what to do about it; for a port the bind could not
    // take for another reason, what the system said.
    static QString holderText(const links::PortProblem& problem);

    void registerAutostart();

    // IP Messenger peers (core/ipmsg_peers.cpp): who is there, what they send, and the
    // sends to them, which end with their receipt.
    void connectIpmsgLink();
    // An IP Messenger peer as the history and the target box name it: its user's nick with
    // its computer's host name, "张三 (pc-zhang)".
    static QString ipmsgShownName(const links::Peer& peer);
    void onIpmsgPeerAnnounced(const links::Peer& peer);
    void onIpmsgPeerLeft(const links::Peer& peer);
    // The row for `address` found by the scan under `scanName` (empty: not found), as the
    // list shows it: merged with what announced itself there.
    ListedComputer listedAt(const QString& address, const QString& scanName) const;
    // Where `address` goes in the list, which is in address order.
    int rowFor(const QString& address) const;
    // Puts `computer` in the list: over the row of its address (computerChanged), else in
    // address order (computerFound where a scan's find in its turn goes last, else
    // computerInserted).
    void listComputer(const ListedComputer& computer, bool scanTurn);
    qsizetype rowOf(const QString& address) const;
    void onIpmsgMessage(links::Message message);
    // Whether `address` is reached by IP Messenger: it runs such a messenger, not this program.
    bool runsIpmsg(const QString& address) const;
    // A message to the IP Messenger peer at `address`: the link's report, or none where the
    // text is too long for it, which the history says.
    std::optional<links::SendReport> sendToIpmsg(const QString& address, const QString& name,
                                                 MessageKind kind, const QString& body,
                                                 const QString& signature,
                                                 const QStringList& attachments = {});
    void sendToIpmsgPeer(const QString& address, const QString& target, const QString& body,
                         const QString& signature, const QStringList& attachments = {});
    // Whether `attachments` can go with a message; says why not in the history.
    bool acceptsAttachments(const QStringList& attachments);
    void onFileSendReported(const links::FileSendReport& report);
    void onIpmsgReport(const links::SendReport& report);
    // The files a message offers: a history line and a fileOffered for each.
    void offerFiles(const links::Message& message);

    const links::Clock& m_clock;
    std::unique_ptr<links::Link> m_link;
    std::unique_ptr<links::Link> m_ipmsg;
    // The IP Messenger peers by address, as they announced themselves (or last wrote).
    QHash<QString, links::Peer> m_ipmsgPeers;
    // Sends to IP Messenger peers waiting for their receipt, by send: the name they went to.
    QHash<links::SendId, QString> m_awaitingReceipt;
    // A broadcast's sends to IP Messenger peers until each has its receipt or none came.
    struct BroadcastReceipts
    {
        QHash<links::SendId, QString> waiting;
        QStringList confirmed;
        QStringList unconfirmed;
    };
    std::vector<BroadcastReceipts> m_broadcastReceipts;
    std::map<int, FileOffer> m_fileOffers;
    // The name each send with attachments went to, and how many of its files are still
    // offered.
    struct FileTarget
    {
        QString name;
        qsizetype offered = 0;
    };
    QHash<links::SendId, FileTarget> m_fileTargets;
    int m_lastFileOffer = 0;
    bool m_startedWithErrors = false;
    bool m_starting = false;
    SubnetScan m_scan;
    platform::NetworkWatch m_networkWatch;
    bool m_refreshAfterScan = false;
    bool m_messengerAvailable = false;
    QString m_requestedInterface;
    // Started by startSendingOnly: what to do next is said in commands, not controls.
    bool m_commandLine = false;
    bool m_sendingOnly = false;
    // Without a window: IP Messenger's UDP port (to ask who is there, hear receipts) or its
    // TCP port (to serve files) held by another program.
    std::optional<links::PortProblem> m_askPortHeld;
    std::optional<links::PortProblem> m_filePortHeld;
    bool m_autostartRequested = false;
    std::optional<platform::LanInterface> m_lan;
    QStringList m_range; // the addresses a refresh probes, in ascending order
    QList<ListedComputer> m_listed;
    // The names the scans found the listed addresses under.
    QHash<QString, QString> m_scanNames;
    QString m_ownAddress;
    // Where the last complete scan found each name; a cancelled scan leaves it as it was.
    QMultiHash<QString, QString> m_scanTable;
    QMultiHash<QString, QString> m_scanning;
    // The computer the target box names while it shows that name.
    ListedComputer m_target;
    // The target box shows the name of a message that arrived: a reply goes to where the
    // message came from, whoever else carries that name.
    bool m_targetArrived = false;
    bool m_targetKept = false;
    // Where the latest message under each name came from: asked last, when nothing else
    // knows the name.
    QHash<QString, QString> m_senders;
    QStringList m_senderOrder; // the names of m_senders, the oldest first
    // Far more colleagues than one LAN holds, and a few hundred kilobytes at most.
    static constexpr qsizetype kMostRememberedSenders = 1024;
    void rememberSender(const QString& name, const QString& address);
    QList<SentTo> m_awaitingRefusal;
    // The direct message whose fate is still to be known; 0 when none.
    links::SendId m_settling = 0;
    bool m_awaitingBroadcast = false;
    QStringList m_refusedBroadcast;
    QTimer m_broadcastRefusalWait;
};

// "10.0.0.7" gives "10.0.0."; "" when the address has fewer than three parts.
QString subnetPrefixOf(const QString& address);
