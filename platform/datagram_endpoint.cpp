/*
 * Carries texts over one UDP socket: encoded on sending, handed over as raw bytes on receiving. A
 * datagram goes from readyRead through m_received to dataArrived(), whose handler must take it
 * during the signal, because the next datagram overwrites the single buffer.
 */
#include "platform/datagram_endpoint.h"

#include "platform/network_services.h"
#include "platform/text_codec.h"

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QVariant>

namespace platform {

namespace {
// Room for a burst of a thousand messages queued while the window is busy.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
} // namespace

DatagramEndpoint::DatagramEndpoint(QObject* parent) : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &DatagramEndpoint::readPendingDatagrams);
}

bool DatagramEndpoint::setPort(qint32 portValue)
{
    // A bound socket cannot be bound again, so the old port is given up first; if the new bind
    // fails, the endpoint stays unbound.
    m_socket.close();
    // DontShareAddress: a second copy (another user's) must not silently take our datagrams.
    if (!m_socket.bind(QHostAddress::AnyIPv4, udpPortOf(portValue), QUdpSocket::DontShareAddress))
        return false;
    // The option needs an existing socket descriptor, which bind() creates.
    m_socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, kReceiveBufferBytes);
    return true;
}

bool DatagramEndpoint::isBound() const
{
    return m_socket.state() == QAbstractSocket::BoundState;
}

bool DatagramEndpoint::sendDatagram(const QString& address, qint32 portValue, const QString& text)
{
    QHostAddress destination;
    // Only a literal address parses; a host name or "" fails here without any lookup.
    if (!destination.setAddress(address))
        return false;
    const QByteArray payload = encodeText(text);
    // An error gives -1, which never equals the payload size.
    return m_socket.writeDatagram(payload, destination, udpPortOf(portValue)) == payload.size();
}

QByteArray DatagramEndpoint::takeReceivedData()
{
    return std::exchange(m_received, {});
}

void DatagramEndpoint::readPendingDatagrams()
{
    // Drained in a loop because Qt does not raise readyRead again while a datagram is left unread.
    while (m_socket.hasPendingDatagrams()) {
        m_received = m_socket.receiveDatagram().data();
        emit dataArrived();
    }
}

} // namespace platform
