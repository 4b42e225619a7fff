#include "lan/subnet_scan.h"

#include "lan/lan_interface.h"
#include "lan/neighbour_table.h"
#include "lan/peer_names.h"

namespace {

using namespace std::chrono_literals;

// How long after its request a reply still counts in its turn: unreachable addresses cost
// no more.
constexpr std::chrono::milliseconds kReplyWindow{50};
// The kernel's neighbour table is read at most this often; ARP answers come within a
// millisecond or two of the question on a LAN.
constexpr auto kNeighbourReadInterval = 20ms;
constexpr auto kLateCheckInterval = 50ms;

} // namespace

SubnetScan::SubnetScan(QObject* parent) : QObject(parent)
{
    m_lateAnswers.setInterval(kLateCheckInterval);
    connect(&m_lateAnswers, &QTimer::timeout, this, &SubnetScan::checkLateAnswers);
}

SubnetScan::~SubnetScan() = default;

void SubnetScan::start(const QStringList& addresses, const QString& interfaceName,
                       const QString& ownAddress, const QString& ownName)
{
    settle(false);
    ++m_scanNumber;
    m_addresses = addresses;
    m_place.clear();
    for (qsizetype i = 0; i < addresses.size(); ++i)
        m_place.insert(addresses.at(i), i);
    m_answers.clear();
    m_next = 0;
    m_interface = interfaceName;
    m_ownAddress = ownAddress;
    m_ownName = ownName;
    m_cancelRequested = false;
    m_passEnded = false;
    m_startedAt = std::chrono::steady_clock::now();
    m_confirmedReadAt.reset();
    // The kernel asks no ARP question about these for a while: the probe shows nothing of
    // one that drops ping.
    m_knownNeighbours.clear();
    for (const quint32 known : platform::answeredNeighbours(interfaceName))
        m_knownNeighbours.insert(platform::dottedAddress(known));
    // Every request goes out now; the answers come in through the event loop.
    m_sweep = std::make_unique<platform::ProbeSweep>(addresses, kReplyWindow, kLateAnswerLimit);
    connect(m_sweep.get(), &platform::ProbeSweep::probed, this, &SubnetScan::onProbed);
    connect(m_sweep.get(), &platform::ProbeSweep::answeredLate, this, &SubnetScan::onAnsweredLate);
    connect(m_sweep.get(), &platform::ProbeSweep::named, this, &SubnetScan::onNamed);
    m_peerQuestions = std::make_unique<QObject>();
    m_lateAnswers.start();
    postReportNext();
}

void SubnetScan::cancel()
{
    if (!m_sweep || m_passEnded)
        return;
    m_cancelRequested = true;
    postReportNext();
}

bool SubnetScan::isNext(const QString& address) const
{
    return m_next < m_addresses.size() && m_addresses.at(m_next) == address;
}

bool SubnetScan::hadItsTurn(const QString& address) const
{
    return m_place.value(address, m_addresses.size()) < m_next;
}

bool SubnetScan::confirmedByNeighbour(const QString& address)
{
    const auto now = std::chrono::steady_clock::now();
    if (!m_confirmedReadAt || now - *m_confirmedReadAt >= kNeighbourReadInterval) {
        m_confirmed.clear();
        for (const quint32 confirmed : platform::neighboursConfirmedSince(m_interface, m_startedAt))
            m_confirmed.insert(platform::dottedAddress(confirmed));
        m_confirmedReadAt = now;
    }
    return m_confirmed.contains(address);
}

void SubnetScan::onProbed(const QString& address, bool answered)
{
    Answers& answers = m_answers[address];
    if (answered || confirmedByNeighbour(address)) {
        foundPresent(address);
    } else if (!answers.present) {
        answers.present = false;
    }
    if (isNext(address))
        postReportNext();
}

void SubnetScan::onAnsweredLate(const QString& address)
{
    if (hadItsTurn(address))
        return foundLate(address);
    foundPresent(address);
    if (isNext(address))
        postReportNext();
}

void SubnetScan::foundPresent(const QString& address)
{
    m_answers[address].present = true;
    m_sweep->lookUpName(address);
}

void SubnetScan::foundLate(const QString& address)
{
    Answers& answers = m_answers[address];
    if (answers.present.value_or(false) || !m_absent.remove(address))
        return;
    answers.present = true;
    m_awaitedLate.insert(address);
    m_sweep->lookUpName(address);
}

void SubnetScan::onNamed(const QString& address, const QString& name)
{
    m_answers[address].name = name;
    if (m_awaitedLate.remove(address)) {
        if (!name.isEmpty())
            emit lateComputerFound(name, address);
        settleWhenQuiet();
    } else if (isNext(address)) {
        postReportNext();
    }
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
    if (!answers.present)
        return false;
    return !*answers.present || answers.name.has_value();
}

void SubnetScan::reportNext()
{
    m_reportPosted = false;
    if (!m_sweep || m_passEnded)
        return;
    if (!m_sweep->canProbe())
        return end(End::CannotProbe);
    if (m_next == m_addresses.size())
        return end(End::Finished);
    const QString& address = m_addresses.at(m_next);
    if (!m_cancelRequested && !answersAreIn(address))
        return; // the sweep's next answer about it posts the report again

    const Answers answers = m_answers.value(address);
    const bool present = answers.present.value_or(false);
    const bool own = address == m_ownAddress;
    QString name = present ? answers.name.value_or(QString()) : QString();
    if (name.isEmpty() && own)
        name = m_ownName;
    if (!name.isEmpty())
        emit computerFound(name, address);
    else if (!present && !own)
        watchForLateAnswers(address);
    emit hostProbed(int(++m_next));

    if (m_cancelRequested)
        return end(End::Cancelled);
    if (m_next == m_addresses.size())
        return end(End::Finished);
    postReportNext();
}

void SubnetScan::watchForLateAnswers(const QString& address)
{
    m_absent.insert(address);
    if (!m_knownNeighbours.contains(address))
        return;
    // Asked of this computer alone: a name it gives for itself shows it is there.
    ++m_peerQuestionsOut;
    platform::askPeerName(address, m_peerQuestions.get(), [this, address](const QString& name) {
        --m_peerQuestionsOut;
        if (!name.isEmpty())
            foundLate(address);
        settleWhenQuiet();
    });
}

void SubnetScan::end(End how)
{
    m_passEnded = true;
    emit finished(how);
    if (how == End::Finished)
        settleWhenQuiet();
    else
        settle(true);
}

void SubnetScan::checkLateAnswers()
{
    if (std::chrono::steady_clock::now() - m_startedAt > kLateAnswerLimit + kReplyWindow) {
        m_lateAnswers.stop();
        m_absent.clear();
        return settleWhenQuiet();
    }
    const QList<QString> absent(m_absent.cbegin(), m_absent.cend());
    for (const QString& address : absent) {
        if (confirmedByNeighbour(address))
            foundLate(address);
    }
}

void SubnetScan::settleWhenQuiet()
{
    if (!m_passEnded || m_lateAnswers.isActive() || !m_awaitedLate.isEmpty() ||
        m_peerQuestionsOut > 0)
        return;
    // Not from inside the sweep's or a question's own call, and not once another scan began.
    QMetaObject::invokeMethod(
        this,
        [this, scan = m_scanNumber] {
            if (scan == m_scanNumber && m_sweep)
                settle(true);
        },
        Qt::QueuedConnection);
}

void SubnetScan::settle(bool announce)
{
    // Lookups and questions still running are abandoned with the sweep.
    m_lateAnswers.stop();
    m_peerQuestions.reset();
    m_peerQuestionsOut = 0;
    m_absent.clear();
    m_awaitedLate.clear();
    const bool wasRunning = m_sweep != nullptr;
    m_sweep.reset();
    if (announce && wasRunning)
        emit settled();
}
