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
    // Those the kernel heard from but no longer holds REACHABLE: the probe makes it ask them
    // again, and its verdict comes seconds later, long after their turn.
    readNeighbours();
    m_verifying = m_heardFrom - m_present;
    m_awaitingVerdict.clear();
    m_verdictDue = m_startedAt + platform::neighbourVerdictTime(interfaceName) + kReplyWindow;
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

void SubnetScan::readNeighbours()
{
    m_present.clear();
    m_heardFrom.clear();
    const std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - m_startedAt;
    for (const platform::Neighbour& neighbour : platform::answeredNeighbours(m_interface)) {
        const QString address = platform::dottedAddress(neighbour.address);
        m_heardFrom.insert(address);
        // The cache info counts in clock ticks, rounded down: one confirmed within a tick
        // before the start counts too.
        if (neighbour.reachable || neighbour.confirmedAgo <= elapsed)
            m_present.insert(address);
    }
    m_neighboursReadAt = std::chrono::steady_clock::now();
}

bool SubnetScan::confirmedByNeighbour(const QString& address)
{
    if (std::chrono::steady_clock::now() - m_neighboursReadAt >= kNeighbourReadInterval)
        readNeighbours();
    return m_present.contains(address);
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
    if (!m_verifying.contains(address))
        return;
    m_awaitingVerdict.insert(address);
    if (!m_lateAnswers.isActive() && std::chrono::steady_clock::now() < m_verdictDue)
        m_lateAnswers.start();
    // Asked of this computer alone: a name it gives for itself shows it is there sooner
    // than the kernel's verdict.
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
    const auto now = std::chrono::steady_clock::now();
    const bool lateOver = now - m_startedAt > kLateAnswerLimit + kReplyWindow;
    if (lateOver || now >= m_verdictDue) {
        // Past the late answers only the kernel's verdict on those it was asking again
        // counts; one it gave up on (FAILED) is no longer heard from.
        readNeighbours();
        for (auto it = m_absent.begin(); it != m_absent.end();) {
            const bool awaited =
                m_awaitingVerdict.contains(*it) && now < m_verdictDue && m_heardFrom.contains(*it);
            if (!awaited && !m_present.contains(*it)) {
                m_awaitingVerdict.remove(*it);
                it = m_absent.erase(it);
            } else {
                ++it;
            }
        }
    }
    const QList<QString> absent(m_absent.cbegin(), m_absent.cend());
    for (const QString& address : absent) {
        if (confirmedByNeighbour(address))
            foundLate(address);
    }
    if (lateOver && m_absent.isEmpty()) {
        m_lateAnswers.stop();
        m_awaitingVerdict.clear();
        settleWhenQuiet();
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
    m_awaitingVerdict.clear();
    m_awaitedLate.clear();
    const bool wasRunning = m_sweep != nullptr;
    m_sweep.reset();
    if (announce && wasRunning)
        emit settled();
}
