#include "links/ombrel/ombrel_link.h"

#include "lan/network_services.h"
#include "links/ombrel/wire_format.h"
#include "links/port_problem.h"

#include <QHostAddress>
#include <QString>

#include <cerrno>
#include <cstring>

namespace links::ombrel {

namespace {

// Binding is one system call; every few seconds costs nothing and the user waits little.
constexpr int kBindRetryMs = 2000;

} // namespace

OmbrelLink::OmbrelLink(qint32 portValue, const Clock& clock, QObject* parent)
    : Link(parent), m_clock(clock), m_port(platform::udpPortOf(portValue)), m_socket(clock),
      m_settler(clock)
{
    m_socket.setObjectName(QStringLiteral("数据报"));
    connect(&m_socket, &DatagramSocket::datagramArrived, this, &OmbrelLink::onDatagramArrived);
    connect(&m_socket, &DatagramSocket::lossesReported, this, &Link::lossesReported);
    connect(&m_socket, &DatagramSocket::receivingStopped, this, [this] {
        if (m_receiving)
            emit receivingStopped();
    });
    const auto report = [this](SendId id, SendOutcome outcome, Refusal refusal) {
        SendReport report;
        report.id = id;
        report.outcome = outcome;
        report.refusal = refusal;
        emit sendReported(report);
    };
    connect(&m_socket, &DatagramSocket::sendRefused, this,
            [this, report](SendId id, Refusal refusal) {
                m_settler.refused(id);
                report(id, SendOutcome::Refused, refusal);
            });
    connect(&m_socket, &DatagramSocket::echoAnswered, &m_settler, &SendSettler::echoAnswered);
    connect(&m_settler, &SendSettler::settled, this, report);
    m_bindRetry.setInterval(kBindRetryMs);
    connect(&m_bindRetry, &QTimer::timeout, this, &OmbrelLink::tryToBind);
}

void OmbrelLink::open(const LocalIdentity&)
{
    m_receiving = true;
    if (m_socket.open(m_port))
        return;
    emit portProblem(portProblemOf(m_port, m_socket.bindError()));
    m_bindRetry.start();
}

void OmbrelLink::tryToBind()
{
    if (!m_socket.open(m_port))
        return;
    m_bindRetry.stop();
    emit portOpened(m_port);
}

void OmbrelLink::openForSending(const LocalIdentity&)
{
    // Whatever comes to a port nobody knows is no message for this user.
    m_receiving = false;
    if (!m_socket.open(0))
        emit portProblem(portProblemOf(0, m_socket.bindError()));
}

void OmbrelLink::close()
{
    m_bindRetry.stop();
    m_receiving = false;
}

MessageFit OmbrelLink::fit(const OutgoingMessage& message) const
{
    return {encodeMessage(message).size(), kMaxMessageBytes};
}

SendReport OmbrelLink::send(const OutgoingMessage& message)
{
    SendReport report;
    report.id = ++m_lastSend;
    report.to = message.to;
    // The datagram has no room for files.
    if (!message.attachments.isEmpty()) {
        report.outcome = SendOutcome::Failed;
        report.reason = QString::fromLocal8Bit(std::strerror(EMSGSIZE));
        return report;
    }
    // A direct message's fate is settled as soon as it is known; a broadcast's computers
    // answered the scan.
    const bool direct = message.kind == MessageKind::Direct;
    if (!m_socket.sendDatagram(report.id, message.to.address, m_port, encodeMessage(message),
                               direct)) {
        report.outcome = SendOutcome::Failed;
        report.reason = QString::fromLocal8Bit(std::strerror(m_socket.sendError()));
    } else if (direct) {
        m_settler.sent(report.id, QHostAddress(message.to.address).toIPv4Address());
    }
    return report;
}

void OmbrelLink::onDatagramArrived(const QByteArray& bytes, const QString& senderAddress)
{
    if (!m_receiving)
        return;
    const ReceivedMessage received = parseReceivedDatagram(bytes);
    Message message;
    message.sender.link = LinkKind::Ombrel;
    message.sender.address = senderAddress;
    message.sender.name = received.sender.value_or(QString());
    message.sender.hostName = message.sender.name;
    // The kind phrase is part of the text the sender wrote, not a field of its own.
    message.text = received.text;
    message.headerIncluded = true;
    message.receivedAt = m_clock.wallTime();
    emit messageReceived(message);
}

} // namespace links::ombrel
