#pragma once

#include "core/app_state.h"
#include "history/history.h"
#include "lan/datagram_endpoint.h"
#include "lan/subnet_scan.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

// The program without its window: the application state, the history, the datagram
// endpoint and every handler. A front end passes in what the user typed and follows the
// history and the signals; it owns the controls, the core owns what happened.
class Core : public QObject
{
    Q_OBJECT

  public:
    explicit Core(QObject* parent = nullptr);
    ~Core() override;

    // Startup, in two steps around the window's own set-up. The guard gives false when
    // another copy is already running: nothing else has been touched, the program must end.
    bool takeInstanceGuard();
    void start();
    // Both exit paths: the guard is released and a running refresh stops at the host being probed.
    void prepareExit();

    void sendToTarget(const QString& target, const QString& body, const QString& signature);
    void broadcastMessage(const QString& body, const QString& signature,
                          const QStringList& computers);
    void sendViaMessenger(const QString& target, const QString& body, const QString& signature);
    void onDatagramArrived(const QByteArray& datagram, const QString& senderAddress);
    void refreshComputerList();
    void cancelRefresh();
    void clearHistory();
    void saveHistory(const QString& fileName);
    // While the user writes a message, arrivals leave the reply target alone: the text goes
    // to the computer the target box shows, not to whoever wrote last.
    void keepTarget(bool kept) { m_targetKept = kept; }

    // Whether the messenger-service send can work here; known after start().
    bool messengerAvailable() const { return m_messengerAvailable; }
    const platform::DatagramEndpoint& datagram() const { return m_datagram; }

    AppState state;
    History history;

  signals:
    // The input box is to be emptied: the text it held went out.
    void inputCleared();
    // A message came from `target`: replies go there (not while the target is kept).
    void targetChanged(const QString& target);
    // A message arrived; the user should see it. `sender` is empty when the text names none.
    void messageArrived(const QString& sender, const QString& text);
    // A send waits for name lookups: the send controls are busy until lookupEnded.
    void lookupStarted();
    void lookupEnded();
    void messengerSendStarted();
    void messengerSendEnded();
    void refreshStarted();
    void computerFound(const QString& name);
    void hostProbed(int hostNumber);
    void refreshEnded();

  private:
    // The name a send goes to: the sender's exact name while the target box still shows
    // it in its visible form, else the box's text.
    QString addressedName(const QString& shownTarget) const;
    bool hasTarget(const QString& target);
    bool hasBody(const QString& body);
    // The IPv4 address of a computer the user names: from the system resolver, else where
    // the last scan found that name, else where that name last sent from, else asked on
    // the LAN (mDNS for ".local" names, NetBIOS for single labels). "" when none knows it.
    QString addressOf(const QString& name);
    // The same for several names at once, in their order. A broadcast takes the address
    // the scan found for a listed name without asking again.
    enum class AddressSource { ResolverFirst, ScanFirst };
    QStringList addressesOf(const QStringList& names,
                            AddressSource source = AddressSource::ResolverFirst);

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

    platform::DatagramEndpoint m_datagram;
    SubnetScan m_scan;
    bool m_messengerAvailable = false;
    QString m_ownAddress;
    QHash<QString, QString> m_foundAt;
    QHash<QString, QString> m_sentFrom;
    QString m_replyName;
    bool m_targetKept = false;
    QList<SentTo> m_awaitingRefusal;
    bool m_awaitingBroadcast = false;
    QStringList m_refusedBroadcast;
    QTimer m_broadcastRefusalWait;
};

// "10.0.0.7" gives "10.0.0."; "" when the address has fewer than three parts.
QString subnetPrefixOf(const QString& address);
