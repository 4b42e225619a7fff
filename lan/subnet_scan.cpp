#include "lan/subnet_scan.h"

#include <chrono>

namespace {

// How long after its request a reply still counts: unreachable addresses cost no more.
constexpr std::chrono::milliseconds kReplyWindow{50};

} // namespace

QStringList subnetHostAddresses(const QString& subnetPrefix, int scanLimit)
{
    QStringList addresses;
    for (int hostNumber = 1; hostNumber <= scanLimit; ++hostNumber)
        addresses << subnetPrefix + QString::number(hostNumber);
    return addresses;
}

SubnetScan::SubnetScan(QObject* parent) : QObject(parent) {}

SubnetScan::~SubnetScan() = default;

void SubnetScan::start(const QStringList& addresses, const QString& ownAddress,
                       const QString& ownName)
{
    m_addresses = addresses;
    m_answers.clear();
    m_next = 0;
    m_ownAddress = ownAddress;
    m_ownName = ownName;
    m_cancelRequested = false;
    // Every request goes out now; the answers come in through the event loop.
    m_sweep = std::make_unique<platform::ProbeSweep>(addresses, kReplyWindow);
    connect(m_sweep.get(), &platform::ProbeSweep::probed, this, &SubnetScan::onProbed);
    connect(m_sweep.get(), &platform::ProbeSweep::named, this, &SubnetScan::onNamed);
    postReportNext();
}

void SubnetScan::cancel()
{
    if (!m_sweep)
        return;
    m_cancelRequested = true;
    postReportNext();
}

void SubnetScan::onProbed(const QString& address, bool answered)
{
    m_answers[address].answered = answered;
    if (m_next < m_addresses.size() && m_addresses.at(m_next) == address)
        postReportNext();
}

void SubnetScan::onNamed(const QString& address, const QString& name)
{
    m_answers[address].name = name;
    if (m_next < m_addresses.size() && m_addresses.at(m_next) == address)
        postReportNext();
}

void SubnetScan::postReportNext()
{
    // Posted, not run here: what is already queued (a cancel, the user's clicks) comes first.
    if (m_reportPosted)
        return;
    m_reportPosted = true;
    QMetaObject::invokeMethod(this, &SubnetScan::reportNext, Qt::QueuedConnection);
}

bool SubnetScan::answersAreIn(const QString& address) const
{
    const Answers answers = m_answers.value(address);
    if (!answers.answered)
        return false;
    return !*answers.answered || answers.name.has_value();
}

void SubnetScan::reportNext()
{
    m_reportPosted = false;
    if (!m_sweep)
        return;
    if (!m_sweep->canProbe())
        return end(End::CannotProbe);
    if (m_next == m_addresses.size())
        return end(End::Finished);
    const QString& address = m_addresses.at(m_next);
    if (!m_cancelRequested && !answersAreIn(address))
        return; // the sweep's next answer about it posts the report again

    const Answers answers = m_answers.value(address);
    const bool own = address == m_ownAddress;
    QString name = answers.answered.value_or(false) ? answers.name.value_or(QString()) : QString();
    if (name.isEmpty() && own)
        name = m_ownName;
    if (!name.isEmpty())
        emit computerFound(name, address);
    emit hostProbed(int(++m_next));

    if (m_cancelRequested)
        return end(End::Cancelled);
    if (m_next == m_addresses.size())
        return end(End::Finished);
    postReportNext();
}

void SubnetScan::end(End how)
{
    // Lookups still running are abandoned with the sweep.
    m_sweep.reset();
    emit finished(how);
}
