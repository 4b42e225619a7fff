#pragma once

#include "links/clock.h"
#include "links/link.h"
#include "links/ombrel/datagram_socket.h"
#include "links/ombrel/send_settler.h"

#include <QTimer>

namespace links::ombrel {

// The program's own protocol: one datagram per message on UDP 40027, its text in GB18030 with
// the header that names sender and time (wire_format.h), refusals read from the ICMP errors
// that answer it. No presence and no receipts: a send is Sent; a direct message is then
// Refused or Unrefused as soon as that is known (SendSettler), a broadcast's later Refused
// or nothing.
class OmbrelLink final : public Link
{
    Q_OBJECT

  public:
    // `portValue` is the value every copy of the program binds and sends to; sockets take its
    // low 16 bits (platform::udpPortOf).
    explicit OmbrelLink(qint32 portValue, const Clock& clock = SystemClock::instance(),
                        QObject* parent = nullptr);

    LinkKind kind() const override { return LinkKind::Ombrel; }
    void open(const LocalIdentity& local) override;
    void openForSending(const LocalIdentity& local) override;
    void setLocal(const LocalIdentity&) override {}
    void close() override;
    bool isReceiving() const override { return m_receiving && m_socket.isBound(); }
    MessageFit fit(const OutgoingMessage& message) const override;
    SendReport send(const OutgoingMessage& message) override;

  private:
    void tryToBind();
    void onDatagramArrived(const QByteArray& bytes, const QString& senderAddress);

    const Clock& m_clock;
    const quint16 m_port;
    DatagramSocket m_socket;
    SendSettler m_settler;
    // While another program holds the port it is tried again now and then.
    QTimer m_bindRetry;
    bool m_receiving = false;
    SendId m_lastSend = 0;
};

} // namespace links::ombrel
