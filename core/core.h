#pragma once

#include "core/app_state.h"
#include "core/message_text.h"
#include "history/history.h"
#include "lan/datagram_endpoint.h"
#include "lan/subnet_scan.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// The program without its window: the application state, the history, the datagram
// endpoint and every handler. A front end passes in what the user typed and follows the
// history and the signals; it owns the controls, the core owns what happened.
class Core : public QObject
{
    Q_OBJECT

  public:
    // How long after a send the refusals of its computers are awaited: ICMP errors come
    // back within a round trip, and on a LAN this holds every one.
    static constexpr int kRefusalWaitMs = 500;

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
    ~Core() override;

    // Startup, in two steps around the window's own set-up. The guard gives false when
    // another copy is already running: nothing else has been touched, the program must end.
    bool takeInstanceGuard();
    void start();
    // The start of a front end that only sends (the command line): no guard, no log-on
    // entry, and a port the system picks, so it runs beside a window on the same computer.
    void startSendingOnly();
    // Both exit paths: the guard is released and a running refresh stops at the host being probed.
    void prepareExit();

    // Whether a text can go out as a message of `kind`: not empty, and within one datagram.
    // Reports why not in the history.
    bool acceptsMessage(MessageKind kind, const QString& body, const QString& signature);
    // The three sends return at once; each ends later, from the event loop (a refused one
    // at once), with sendEnded. Several may run at a time; the window lets only one of each
    // kind start.
    void sendToTarget(const QString& target, const QString& body, const QString& signature);
    void broadcastMessage(const QString& body, const QString& signature,
                          const QStringList& computers);
    void sendViaMessenger(const QString& target, const QString& body, const QString& signature);
    void onDatagramArrived(const QByteArray& datagram, const QString& senderAddress);
    // The user picked the computer listed as `name` (its exact name, not the shown form).
    void pickComputer(const QString& name);
    void refreshComputerList();
    void cancelRefresh();
    void clearHistory();
    void saveHistory(const QString& fileName);

    // Start-up went wrong in a way the user must read (the port, the own address, the
    // lock): the window stays in view instead of going to the tray.
    bool startedWithErrors() const { return m_startedWithErrors; }
    // Whether the messenger-service send can work here; known after start().
    bool messengerAvailable() const { return m_messengerAvailable; }
    const platform::DatagramEndpoint& datagram() const { return m_datagram; }

    AppState state;
    History history;

  signals:
    // The input box is to be emptied: the text it held went out.
    void inputCleared();
    // The target box is to show `target`: a message came from there (replies go there) or
    // the user picked it in the list. It is the name's visible form (visibleComputerName).
    void targetChanged(const QString& target);
    // A message arrived; the user should see it. `sender` is empty when the text names none.
    void messageArrived(const QString& sender, const QString& text);
    // A send waits for name lookups: the send controls are busy until lookupEnded.
    void lookupStarted();
    void lookupEnded();
    void messengerSendStarted();
    void messengerSendEnded();
    // Every call of a send ends with exactly one sendEnded, after its last history line.
    void sendEnded(Core::SendOutcome outcome);
    void refreshStarted();
    // A computer answered the scan at `address`. `name` is exactly as found; the list shows
    // its visibleComputerName.
    void computerFound(const QString& name, const QString& address);
    void hostProbed(int hostNumber);
    void refreshEnded();

  private:
    // The name a send goes to: the exact name of the latest sender or picked computer while
    // the target box still shows it in its visible form, else the box's text.
    QString addressedName(const QString& shownTarget) const;
    void readOwnAddress();
    bool hasTarget(const QString& target);
    bool hasBody(const QString& body);
    // The IPv4 address of a computer the user names: from the system resolver, else where
    // the last scan found that name, else where that name last sent from, else asked on
    // the LAN (mDNS for ".local" names, NetBIOS for single labels). "" when none knows it.
    // Nothing blocks: `done` gets the answer from the event loop.
    void addressOf(const QString& name, std::function<void(const QString& address)> done);
    // The same for several names at once, in their order. A broadcast takes the address
    // the scan found for a listed name without asking again; when every name is known
    // that way, `done` runs before the call returns.
    enum class AddressSource { ResolverFirst, ScanFirst };
    void addressesOf(const QStringList& names, AddressSource source,
                     std::function<void(const QStringList& addresses)> done);

    // A datagram just went to each of `sentTo` (address, name): a computer that refuses it
    // is named in an error line, at once for a direct send, in one line for a broadcast.
    struct SentTo
    {
        QString address;
        QString name;
        bool refused = false;
    };
    void awaitRefusals(QList<SentTo> sentTo, bool broadcast);
    void onSendRefused(const QString& address, platform::SendRefusal refusal);
    void reportBroadcastRefusals();

    void reportStartupError(const QString& text);
    void retryBinding();

    platform::DatagramEndpoint m_datagram;
    // While another program holds the port it is tried again now and then.
    QTimer m_bindRetry;
    bool m_startedWithErrors = false;
    SubnetScan m_scan;
    bool m_messengerAvailable = false;
    QString m_ownAddress;
    QHash<QString, QString> m_foundAt;
    QHash<QString, QString> m_sentFrom;
    QString m_targetName;
    QList<SentTo> m_awaitingRefusal;
    bool m_awaitingBroadcast = false;
    QStringList m_refusedBroadcast;
    QTimer m_broadcastRefusalWait;
};

// "10.0.0.7" gives "10.0.0."; "" when the address has fewer than three parts.
QString subnetPrefixOf(const QString& address);
