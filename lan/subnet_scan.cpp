#include "lan/subnet_scan.h"

#include "lan/network_services.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

constexpr int kProbeTimeoutMs = 50;

QString probeAddress(const QString& subnetPrefix, int hostNumber)
{
    return subnetPrefix + QString::number(hostNumber);
}

} // namespace

SubnetScan::SubnetScan(QObject* parent) : QObject(parent) {}

SubnetScan::End SubnetScan::scan(const QString& subnetPrefix, int scanLimit,
                                 const QString& ownAddress, const QString& ownName,
                                 const std::function<bool()>& cancelRequested)
{
    QStringList addresses;
    for (int i = 1; i <= scanLimit; ++i)
        addresses << probeAddress(subnetPrefix, i);
    // Every probe and lookup starts now; the loop below collects the answers in order.
    platform::ProbeSweep sweep(addresses);
    if (!sweep.canProbe())
        return End::CannotProbe;

    for (int i = 1; i <= scanLimit; ++i) {
        const QString address = probeAddress(subnetPrefix, i);
        QCoreApplication::processEvents();
        const bool own = address == ownAddress;
        if (sweep.echoTest(address, kProbeTimeoutMs) != -1 || own) {
            QString name = sweep.addressToHost(address, cancelRequested);
            if (name.isEmpty() && own)
                name = ownName;
            if (!name.isEmpty())
                emit computerFound(name, address);
        }
        QCoreApplication::processEvents();
        emit hostProbed(i);
        if (cancelRequested())
            return End::Cancelled;
        if (i == 255)
            return End::Finished;
    }
    return End::RanOut;
}
