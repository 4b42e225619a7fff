/*
 * Stands in for a network link by keeping messages in memory. send() either refuses with the
 * reason a test has set or records the message, and may queue it to come back as received. Whether
 * it comes back depends on the identity and mode left by open() or openForSending(). Only
 * fetchFile() uses real networking, against a server the test runs.
 */
#include "support/loopback_link.h"

#include "links/ipmsg/file_fetch.h"

#include <QMetaObject>

namespace testing {

LoopbackLink::LoopbackLink(links::LinkKind kind, const links::Clock& clock, QObject* parent)
    : links::Link(parent), m_kind(kind), m_clock(clock)
{
}

void LoopbackLink::open(const links::LocalIdentity& local)
{
    m_local = local;
    m_receiving = true;
    m_sendingOnly = false;
}

void LoopbackLink::openForSending(const links::LocalIdentity& local)
{
    m_local = local;
    m_receiving = false;
    m_sendingOnly = true;
}

links::MessageFit LoopbackLink::fit(const links::OutgoingMessage& message) const
{
    // UTF-16 units stand in for the wire's bytes.
    return {message.body.size() + message.signature.size(), m_mostBytes};
}

links::SendReport LoopbackLink::send(const links::OutgoingMessage& message)
{
    links::SendReport report;
    // Refused sends use up an id too, so ids start at 1 and don't repeat. A refused message is not
    // added to m_sent.
    report.id = ++m_lastId;
    report.to = message.to;
    if (!m_failure.isEmpty()) {
        report.outcome = links::SendOutcome::Failed;
        report.reason = m_failure;
        return report;
    }
    m_sent.append(message);
    // To the own address it comes back, from the event loop, as a received message would.
    if (!m_sendingOnly && message.to.address == m_local.address && !m_local.address.isEmpty()) {
        // Text and signature are joined as one body: "hi" signed "Li" returns as "hi——Li". The
        // empty address is excluded above, since before opening it would match a message without
        // an address.
        links::Message back{{m_kind, m_local.address, message.from, message.from, {}},
                            message.kind,
                            message.body + QStringLiteral("——") + message.signature,
                            false,
                            m_clock.wallTime(),
                            {},
                            0};
        // Queued so that the caller has its report before the message arrives. The lambda holds
        // its own copy, as `message` may be gone by then.
        QMetaObject::invokeMethod(
            this, [this, back] { receive(back); }, Qt::QueuedConnection);
    }
    return report;
}

void LoopbackLink::receiveText(const QString& address, const QString& name, const QString& text,
                               links::MessageKind kind)
{
    receive({{m_kind, address, name, name, {}}, kind, text, false, m_clock.wallTime(), {}, 0});
}

links::FileFetch* LoopbackLink::fetchFile(const links::Peer& from, quint64 offerNumber,
                                          const links::OfferedFile& file, const QString& folder)
{
    if (m_filePort == 0)
        return nullptr;
    links::ipmsg::FileFetch::Request request;
    request.address = QStringLiteral("127.0.0.1");
    request.port = m_filePort;
    // Numbers go out in hexadecimal: offer 255 and file 10 give the sender's address followed by
    // ":ff:a:0" and a line break. The address only names the sender here, the connection goes to
    // the test's server.
    request.packet = from.address.toUtf8() + ':' + QByteArray::number(offerNumber, 16) + ':' +
                     QByteArray::number(file.id, 16) + ":0\n";
    request.file = file;
    request.folder = folder;
    // A test's server that falls silent is given up soon.
    return new links::ipmsg::FileFetch(std::move(request), std::chrono::milliseconds(1000));
}

} // namespace testing
