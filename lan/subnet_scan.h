#pragma once

#include <QObject>
#include <QString>

#include <functional>

// The scan behind the computer list: probes host numbers 1 to `scanLimit` of a /24 in
// order and reports each one that answers and has a name. It lets other events run
// before and after each probe and asks `cancelRequested` after each host. This
// computer's own address is always reported, under `ownName` when nothing names it.
class SubnetScan : public QObject
{
    Q_OBJECT

  public:
    enum class End {
        Finished,    // went up to host 255
        Cancelled,   // stopped after the host being probed when the cancel came
        RanOut,      // a scan limit below 255 was reached
        CannotProbe, // no ICMP socket: no host was probed
    };

    explicit SubnetScan(QObject* parent = nullptr);

    End scan(const QString& subnetPrefix, int scanLimit, const QString& ownAddress,
             const QString& ownName, const std::function<bool()>& cancelRequested);

  signals:
    void computerFound(const QString& name, const QString& address);
    // Host `hostNumber` has been probed.
    void hostProbed(int hostNumber);
};
