#include "links/ipmsg/ipmsg_link.h"

#include "links/port_problem.h"

#include <cerrno>
#include <cstring>

namespace links::ipmsg {

namespace {

// As for the program's own port: binding is one system call.
constexpr int kBindRetryMs = 2000;

} // namespace

IpmsgLink::IpmsgLink(const Clock& clock, const QString& numbersPath, QObject* parent)
    : Link(parent), m_clock(clock), m_numbers(clock, numbersPath), m_socket(clock),
      m_engine(clock, m_numbers,
               [this](const QString& address, const QByteArray& datagram, QString* reason) {
                   return transmit(address, datagram, reason);
               })
{
    connect(&m_socket, &ombrel::DatagramSocket::datagramArrived, this,
            [this](const QByteArray& bytes, const QString& address) {
                m_engine.receive(bytes, address);
            });
    connect(&m_socket, &ombrel::DatagramSocket::lossesReported, this, &Link::lossesReported);
    connect(&m_socket, &ombrel::DatagramSocket::receivingStopped, this, [this] {
        if (m_receiving)
            emit receivingStopped();
    });
    connect(&m_engine, &Engine::messageReceived, this, [this](const Message& message) {
        if (m_receiving)
            emit messageReceived(message);
    });
    connect(&m_engine, &Engine::peerAnnounced, this, &Link::peerAnnounced);
    connect(&m_engine, &Engine::peerLeft, this, &Link::peerLeft);
    connect(&m_engine, &Engine::sendReported, this, &Link::sendReported);
    connect(&m_engine, &Engine::dueChanged, this, &IpmsgLink::armTimer);
    m_bindRetry.setInterval(kBindRetryMs);
    connect(&m_bindRetry, &QTimer::timeout, this, &IpmsgLink::tryToBind);
    m_due.setSingleShot(true);
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, [this] { m_engine.runDue(); });
}

IpmsgLink::~IpmsgLink()
{
    close();
}

bool IpmsgLink::transmit(const QString& address, const QByteArray& datagram, QString* reason)
{
    if (m_socket.sendDatagram(0, address, kPort, datagram))
        return true;
    if (reason)
        *reason = QString::fromLocal8Bit(std::strerror(m_socket.sendError()));
    return false;
}

void IpmsgLink::open(const LocalIdentity& local)
{
    m_local = local;
    m_receiving = true;
    m_closed = false;
    if (m_socket.open(kPort, true)) {
        m_engine.setLocal(local, true);
        m_engine.announce();
        return;
    }
    m_engine.setLocal(local, false);
    emit portProblem(portProblemOf(kPort, m_socket.bindError()));
    m_bindRetry.start();
}

void IpmsgLink::tryToBind()
{
    if (!m_socket.open(kPort, true))
        return;
    m_bindRetry.stop();
    m_engine.setLocal(m_local, true);
    m_engine.announce();
    emit portOpened(kPort);
}

void IpmsgLink::openForSending(const LocalIdentity& local)
{
    m_local = local;
    m_receiving = false;
    m_sendingOnly = true;
    // Nobody is told of this program here: it announces nothing and answers nothing.
    m_engine.setLocal(local, false);
    m_sendingOnOwnPort = m_socket.open(kPort, true);
    if (!m_sendingOnOwnPort && !m_socket.open(0))
        emit portProblem(portProblemOf(0, m_socket.bindError()));
}

void IpmsgLink::setLocal(const LocalIdentity& local)
{
    m_local = local;
    if (!isReceiving())
        return;
    m_engine.setLocal(local, true);
    m_engine.announce();
}

void IpmsgLink::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_bindRetry.stop();
    m_due.stop();
    if (isReceiving())
        m_engine.leave();
    m_receiving = false;
}

MessageFit IpmsgLink::fit(const OutgoingMessage& message) const
{
    return m_engine.fit(message);
}

SendReport IpmsgLink::send(const OutgoingMessage& message)
{
    const SendId id = ++m_lastSend;
    if (m_sendingOnly && !m_sendingOnOwnPort) {
        SendReport report;
        report.id = id;
        report.to = message.to;
        report.outcome = SendOutcome::Failed;
        report.reason = QString::fromLocal8Bit(std::strerror(EADDRINUSE));
        return report;
    }
    return m_engine.send(id, message);
}

void IpmsgLink::armTimer()
{
    const std::optional<Clock::Instant> due = m_engine.nextDue();
    if (!due) {
        m_due.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - m_clock.now());
    m_due.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

links::FileFetch* IpmsgLink::fetchFile(const Peer& from, quint64 offerNumber,
                                       const OfferedFile& file, const QString& folder)
{
    FileFetch::Request request;
    request.address = from.address;
    request.packet = m_engine.fileRequest(offerNumber, file.id, file.folder);
    request.announced = m_engine.announcedEncoding(from.address);
    request.file = file;
    request.folder = folder;
    return new FileFetch(std::move(request), m_longestSilence);
}

} // namespace links::ipmsg
