#pragma once

#include "lan/network_services.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The addresses of host numbers 1 to `scanLimit` of the /24 `subnetPrefix` ("10.0.0.").
QStringList subnetHostAddresses(const QString& subnetPrefix, int scanLimit);

// The scan behind the computer list. It probes every address of its list at once
// (ProbeSweep) and reports them in the list's order, one address per turn of the event
// loop, as soon as each one's answers are in: `computerFound` for one that answers and has
// a name, then `hostProbed` with its place in the list (1 for the first address). This
// computer's own address is always reported, under `ownName` when nothing names it.
// Nothing blocks; the scan ends with `finished`.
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

    explicit SubnetScan(QObject* parent = nullptr);
    ~SubnetScan() override;

    // Starts a scan of `addresses`, replacing one that runs; returns at once.
    void start(const QStringList& addresses, const QString& ownAddress, const QString& ownName);
    // The address being probed is reported with what is known of it now (a name still
    // being looked up is abandoned), then the scan ends as Cancelled.
    void cancel();

  signals:
    void computerFound(const QString& name, const QString& address);
    void hostProbed(int hostNumber);
    void finished(SubnetScan::End end);

  private:
    // What the sweep said of one address; empty while it is not known yet.
    struct Answers
    {
        std::optional<bool> answered;
        std::optional<QString> name;
    };

    void onProbed(const QString& address, bool answered);
    void onNamed(const QString& address, const QString& name);
    // Reports the next address once its answers are in, then leaves the event loop a turn
    // before the one after it.
    void reportNext();
    void postReportNext();
    bool answersAreIn(const QString& address) const;
    void end(End how);

    QStringList m_addresses;
    QHash<QString, Answers> m_answers; // by address
    qsizetype m_next = 0;
    QString m_ownAddress;
    QString m_ownName;
    bool m_cancelRequested = false;
    bool m_reportPosted = false;
    std::unique_ptr<platform::ProbeSweep> m_sweep;
};
