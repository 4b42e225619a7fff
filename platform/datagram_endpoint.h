#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUdpSocket>

namespace platform {

// The program's one UDP endpoint: it receives on the program's port and sends from it.
// dataArrived() is raised once per received datagram; the handler collects the bytes
// with takeReceivedData().
class DatagramEndpoint : public QObject
{
    Q_OBJECT

public:
    explicit DatagramEndpoint(QObject* parent = nullptr);

    bool setPort(qint32 portValue);
    bool isBound() const;
    // Encodes `text` for the wire and sends it as one datagram.
    bool sendDatagram(const QString& address, qint32 portValue, const QString& text);
    QByteArray takeReceivedData();

signals:
    void dataArrived();

private:
    void readPendingDatagrams();

    QUdpSocket m_socket;
    QByteArray m_received;
};

} // namespace platform
