#pragma once

#include "links/clock.h"
#include "links/link.h"

#include <QList>

namespace testing {

// A link without sockets, for tests of the core: it records what is sent through it, and
// the test makes things arrive (messages, peers, reports, losses) as a real link would
// report them. A message sent to `local().address` comes back as received, as a datagram
// to the own address does.
class LoopbackLink final : public links::Link
{
    Q_OBJECT

  public:
    explicit LoopbackLink(links::LinkKind kind = links::LinkKind::Ombrel,
                          const links::Clock& clock = links::SystemClock::instance(),
                          QObject* parent = nullptr);

    links::LinkKind kind() const override { return m_kind; }
    void open(const links::LocalIdentity& local) override;
    void openForSending(const links::LocalIdentity& local) override;
    void setLocal(const links::LocalIdentity& local) override { m_local = local; }
    void close() override { m_receiving = false; }
    bool isReceiving() const override { return m_receiving; }
    links::MessageFit fit(const links::OutgoingMessage& message) const override;
    links::SendReport send(const links::OutgoingMessage& message) override;

    // What a send gets back at once (Sent unless a test says otherwise) and the most bytes
    // fit() allows.
    void failSendsWith(const QString& reason) { m_failure = reason; }
    void setMostBytes(qsizetype mostBytes) { m_mostBytes = mostBytes; }

    const links::LocalIdentity& local() const { return m_local; }
    const QList<links::OutgoingMessage>& sent() const { return m_sent; }

    // As from the wire: each is emitted at once, on the calling thread.
    void receive(const links::Message& message) { emit messageReceived(message); }
    void receiveText(const QString& address, const QString& name, const QString& text,
                     links::MessageKind kind = links::MessageKind::Direct);
    void reportLater(const links::SendReport& report) { emit sendReported(report); }

    // Fetches of offered files go to port `port` of 127.0.0.1 (a test's server), by the IP
    // Messenger link's own fetch; without a port the link carries no files.
    void serveFilesFrom(quint16 port) { m_filePort = port; }
    links::FileFetch* fetchFile(const links::Peer& from, quint64 offerNumber,
                                const links::OfferedFile& file, const QString& folder) override;

  private:
    const links::LinkKind m_kind;
    const links::Clock& m_clock;
    links::LocalIdentity m_local;
    bool m_receiving = false;
    bool m_sendingOnly = false;
    QString m_failure;
    qsizetype m_mostBytes = 65507;
    links::SendId m_lastId = 0;
    QList<links::OutgoingMessage> m_sent;
    quint16 m_filePort = 0;
};

} // namespace testing
