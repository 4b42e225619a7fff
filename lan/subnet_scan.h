#pragma once

#include "lan/network_services.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

// The scan behind the computer list. It probes every address of its list at once
// (ProbeSweep) and reports them in the list's order, one address per turn of the event
// loop, as soon as each one's answers are in: `computerFound` for one that is present and
// has a name, then `hostProbed` with its place in the list (1 for the first address). This
// computer's own address is always reported, under `ownName` when nothing names it.
// Nothing blocks; the pass over the list ends with `finished`.
//
// A computer is present when it answers the echo request in time, when the kernel holds
// its neighbour entry REACHABLE, or when it answers the ARP question the request made the
// kernel ask on the LAN's interface (a firewall that drops ping still lets ARP through).
// One the kernel heard from earlier but no longer holds REACHABLE (STALE, DELAY, PROBE)
// counts once the kernel has asked it again and had its answer (its verdict comes within
// platform::neighbourVerdictTime, 8 s by default), or sooner when it answers the name
// question asked of it by mDNS or NetBIOS; one the kernel gives up on does not. So a
// computer switched off is left out from the first refresh after the kernel's reachable
// time (at most 45 s by default) has run out. Answers that come after an address's turn
// (a dozing Wi-Fi station answers ping hundreds of milliseconds late) count up to
// kLateAnswerLimit after the start: such a computer is reported by `lateComputerFound`,
// also after `finished`. `settled` says that nothing more will be reported.
class SubnetScan : public QObject
{
    Q_OBJECT

  public:
    enum class End {
        Finished,    // every address was reported
        Cancelled,   // stopped after the address being probed when the cancel came
        CannotProbe, // no ICMP socket: no address was probed
    };
    Q_ENUM(End)

    static constexpr std::chrono::milliseconds kLateAnswerLimit{1000};

    explicit SubnetScan(QObject* parent = nullptr);
    ~SubnetScan() override;

    // Starts a scan of `addresses` (the LAN's, in ascending order, on `interfaceName`),
    // replacing one that runs; returns at once.
    void start(const QStringList& addresses, const QString& interfaceName,
               const QString& ownAddress, const QString& ownName);
    // The address being probed is reported with what is known of it now (a name still
    // being looked up is abandoned), then the scan ends as Cancelled and settles.
    void cancel();

  signals:
    void computerFound(const QString& name, const QString& address);
    void hostProbed(int hostNumber);
    void finished(SubnetScan::End end);
    // A computer whose answer came after its turn; in the order the answers come.
    void lateComputerFound(const QString& name, const QString& address);
    void settled();

  private:
    // What is known of one address; empty while it is not known yet.
    struct Answers
    {
        std::optional<bool> present;
        std::optional<QString> name;
    };

    void onProbed(const QString& address, bool answered);
    void onAnsweredLate(const QString& address);
    void onNamed(const QString& address, const QString& name);
    bool isNext(const QString& address) const;
    bool hadItsTurn(const QString& address) const;
    // The computer at `address` showed itself, in its turn or before it, otherwise than
    // by a timely echo reply.
    void foundPresent(const QString& address);
    // The same after its turn found it absent.
    void foundLate(const QString& address);
    // The kernel's neighbour table: who is present (held REACHABLE, or confirmed since the
    // start), who was heard from at all.
    void readNeighbours();
    bool confirmedByNeighbour(const QString& address);
    // Reports the next address once its answers are in, then leaves the event loop a turn
    // before the one after it.
    void reportNext();
    void postReportNext();
    bool answersAreIn(const QString& address) const;
    void end(End how);
    // An address absent in its turn may still show itself until kLateAnswerLimit.
    void watchForLateAnswers(const QString& address);
    void checkLateAnswers();
    void settleWhenQuiet();
    // Ends every answer of this scan; `announce` emits settled for a scan that ran.
    void settle(bool announce);

    QStringList m_addresses;
    QHash<QString, qsizetype> m_place; // in m_addresses
    QHash<QString, Answers> m_answers; // by address
    qsizetype m_next = 0;
    QString m_interface;
    QString m_ownAddress;
    QString m_ownName;
    bool m_cancelRequested = false;
    bool m_reportPosted = false;
    bool m_passEnded = false;
    quint64 m_scanNumber = 0;
    std::unique_ptr<platform::ProbeSweep> m_sweep;
    std::chrono::steady_clock::time_point m_startedAt;
    QSet<QString> m_present;   // by the kernel's neighbour table, read at m_neighboursReadAt
    QSet<QString> m_heardFrom; // the same
    std::chrono::steady_clock::time_point m_neighboursReadAt;
    QSet<QString> m_verifying;       // heard from, not REACHABLE, at the start
    QSet<QString> m_awaitingVerdict; // of those, reported absent and still watched
    std::chrono::steady_clock::time_point m_verdictDue;
    QSet<QString> m_absent;      // reported absent, still watched
    QSet<QString> m_awaitedLate; // found late, name not known yet
    std::unique_ptr<QObject> m_peerQuestions;
    int m_peerQuestionsOut = 0;
    QTimer m_lateAnswers;
};
