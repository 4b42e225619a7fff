/*
 * Joins a datagram socket, the protocol engine and the file server into one link. Arriving
 * datagrams go to the engine, the engine's own go out through transmit, and its deadlines are kept
 * by armTimer. The link runs in one of two ways: open receives, announces itself and retries
 * whichever port is taken, while openForSending announces nothing and does not retry. send hands a
 * message to the engine first and offers its files on the server afterwards, under the number the
 * engine gave. close takes leave of the peers before it ends the server.
 */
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
               }),
      m_server(clock)
{
    connect(&m_socket, &ombrel::DatagramSocket::datagramArrived, this,
            [this](const QByteArray& bytes, const QString& address) {
                m_engine.receive(bytes, address);
            });
    connect(&m_socket, &ombrel::DatagramSocket::lossesReported, this, &Link::lossesReported);
    // The socket is bound when only sending too, so this and the received messages are passed on
    // only while m_receiving is set.
    connect(&m_socket, &ombrel::DatagramSocket::receivingStopped, this, [this] {
        if (m_receiving)
            emit receivingStopped();
    });
    connect(&m_engine, &Engine::messageReceived, this, [this](const Message& message) {
        if (m_receiving)
            emit messageReceived(message);
    });
    connect(&m_engine, &Engine::peerAnnounced, this, [this](const Peer& peer) {
        emit peerAnnounced(peer);
        // An announcement is the answer an ask waits for. The return matters: endAsking erases the
        // entry `asking` points to, so the loop must not go on from it.
        for (auto asking = m_asking.cbegin(); asking != m_asking.cend(); ++asking) {
            if (*asking == peer.address)
                return endAsking(asking.key());
        }
    });
    connect(&m_socket, &ombrel::DatagramSocket::sendRefused, this,
            [this](SendId id) { endAsking(id); });
    // An echo shows that the computer is there, so its program gets a little longer to announce
    // itself before the ask ends. If it answers earlier, this call finds nothing to end.
    connect(&m_socket, &ombrel::DatagramSocket::echoAnswered, this, [this](SendId id) {
        QTimer::singleShot(kAnswerAfterEchoMs, this, [this, id] { endAsking(id); });
    });
    connect(&m_engine, &Engine::peerLeft, this, [this](const Peer& peer) {
        // Offers end first, so that their reports come before the news that the peer left.
        m_server.endOffers(peer.address, tr("对方已下线，已不再提供"));
        emit peerLeft(peer);
    });
    // Ends the offers of this one message; others to the same address stay open.
    connect(&m_engine, &Engine::filesReleased, this,
            [this](const QString& address, quint64 number) {
                m_server.endOffers(address, tr("对方不接收"), number);
            });
    connect(&m_server, &FileServer::reported, this, &Link::fileSendReported);
    connect(&m_engine, &Engine::sendReported, this, &Link::sendReported);
    connect(&m_engine, &Engine::dueChanged, this, &IpmsgLink::armTimer);
    m_bindRetry.setInterval(kBindRetryMs);
    connect(&m_bindRetry, &QTimer::timeout, this, &IpmsgLink::tryToBind);
    m_due.setSingleShot(true);
    // Qt's default coarse timer may fire up to 5% early or late.
    m_due.setTimerType(Qt::PreciseTimer);
    connect(&m_due, &QTimer::timeout, this, [this] { m_engine.runDue(); });
}

IpmsgLink::~IpmsgLink()
{
    close();
}

// Passes id 0, where ask passes an id of its own to recognise the outcome by. `reason` may be
// null.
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
    // The TCP and UDP ports are opened independently: where one is taken, the other still works,
    // and the retry timer goes on until both are held.
    const bool listening = listenForFetches(true);
    if (m_socket.open(kPort, true)) {
        m_engine.setLocal(local, true);
        m_engine.announce();
    } else {
        m_engine.setLocal(local, false);
        emit portProblem(portProblemOf(kPort, m_socket.bindError()));
    }
    if (!listening || !m_socket.isBound())
        m_bindRetry.start();
}

// Retries pass false for `tell`, or the same problem would be emitted every two seconds.
bool IpmsgLink::listenForFetches(bool tell)
{
    if (m_server.listen(kPort))
        return true;
    if (tell)
        emit portProblem(portProblemOf(kPort, m_server.listenError(), true));
    return false;
}

// Tries only the port still lacking, so each opening is told once. Messages are announced only now
// if the UDP port was taken at open, with the identity m_local holds by then.
void IpmsgLink::tryToBind()
{
    if (!m_server.isListening() && listenForFetches(false))
        emit tcpPortOpened(kPort);
    if (!m_socket.isBound() && m_socket.open(kPort, true)) {
        m_engine.setLocal(m_local, true);
        m_engine.announce();
        emit portOpened(kPort);
    }
    if (m_server.isListening() && m_socket.isBound())
        m_bindRetry.stop();
}

void IpmsgLink::openForSending(const LocalIdentity& local)
{
    m_local = local;
    m_receiving = false;
    m_sendingOnly = true;
    // Nobody is told of this program here: it announces nothing and answers nothing.
    m_engine.setLocal(local, false);
    // Remembered because send, ask and close depend on it: without the program's own port,
    // messages are refused and no leave is sent.
    m_sendingOnOwnPort = m_socket.open(kPort, true);
    // Which program holds the port, if one does, for the front end to tell when it matters.
    if (!m_sendingOnOwnPort)
        emit portProblem(portProblemOf(kPort, m_socket.bindError()));
    // Files are served where no window serves them already.
    listenForFetches(true);
    // Port 0 lets the system choose a free one.
    if (!m_sendingOnOwnPort && !m_socket.open(0))
        emit portProblem(portProblemOf(0, m_socket.bindError()));
}

void IpmsgLink::setLocal(const LocalIdentity& local)
{
    // Kept even when not receiving, as tryToBind uses it once the port comes free.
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
    // The retry timer stops first, so that no port is opened again after the leave.
    m_bindRetry.stop();
    m_due.stop();
    if (isReceiving())
        m_engine.leave();
    else if (m_sendingOnOwnPort)
        m_engine.leaveAsked();
    m_receiving = false;
    m_server.close();
}

MessageFit IpmsgLink::fit(const OutgoingMessage& message) const
{
    return m_engine.fit(message);
}

// Builds the failure report for a message that was never handed to the engine.
SendReport IpmsgLink::refused(SendId id, const OutgoingMessage& message,
                              const QString& reason) const
{
    SendReport report;
    report.id = id;
    report.to = message.to;
    report.outcome = SendOutcome::Failed;
    report.reason = reason;
    return report;
}

SendReport IpmsgLink::send(const OutgoingMessage& message)
{
    // Taken before the checks, so a refused message has an id of its own as well.
    const SendId id = ++m_lastSend;
    if (m_sendingOnly && !m_sendingOnOwnPort)
        return refused(id, message, QString::fromLocal8Bit(std::strerror(EADDRINUSE)));
    if (message.attachments.isEmpty())
        return m_engine.send(id, message);
    if (!m_server.isListening())
        return refused(id, message, tr("本机的TCP端口2425被另一个程序占用，对方无法来取文件"));
    QString reason;
    // All files or none: one that cannot be read refuses the whole message.
    const std::optional<QList<FileServer::File>> files =
        FileServer::describe(message.attachments, &reason);
    if (!files)
        return refused(id, message, reason);
    // The limit covers all messages together: with 1020 files waiting, four more fit and five are
    // refused.
    if (m_server.offerCount() + files->size() > FileServer::kMostOffers)
        return refused(
            id, message,
            tr("已有%1个文件在等对方取走，请等一些取走或过期后再发送").arg(m_server.offerCount()));
    QList<OfferedFile> offered;
    for (const FileServer::File& file : *files)
        offered.append(file.offered);
    // The engine fills in the packet number, which a peer must name to fetch a file. A failed
    // message therefore leaves no offer behind.
    quint64 number = 0;
    const SendReport report = m_engine.send(id, message, offered, &number);
    if (report.outcome != SendOutcome::Failed)
        m_server.offer(id, message.to, number, m_engine.encodingFor(message.to.address), *files);
    return report;
}

void IpmsgLink::ask(const QString& address)
{
    if (!m_sendingOnly || !m_sendingOnOwnPort || m_closed)
        return Link::ask(address);
    const QByteArray entry = m_engine.askingEntry(address);
    if (address.isEmpty())
        return;
    const SendId id = ++m_lastSend;
    // Entered before sending, so that a refusal or an echo for this id finds it.
    m_asking.insert(id, address);
    // Where it cannot go out, the wait ends at once.
    const int wait = m_socket.sendDatagram(id, address, kPort, entry, true) ? kAskWaitMs : 0;
    // Even a wait of 0 goes through the event loop, so this timer does not emit askEnded from
    // within ask.
    QTimer::singleShot(wait, this, [this, id] { endAsking(id); });
}

// An announcement, a refusal, an echo or the timer can end the same ask; the first one does, and
// later ones find no entry.
void IpmsgLink::endAsking(SendId id)
{
    const auto asking = m_asking.constFind(id);
    if (asking == m_asking.cend())
        return;
    // Copied before the entry goes, and erased before the signal, so that a slot may ask for the
    // address again.
    const QString address = *asking;
    m_asking.erase(asking);
    emit askEnded(address);
}

void IpmsgLink::armTimer()
{
    const std::optional<Clock::Instant> due = m_engine.nextDue();
    if (!due) {
        m_due.stop();
        return;
    }
    // Rounded up: with 0.4 ms left the timer waits 1 ms, where 0 ms would run the engine before
    // anything is due. A deadline already past gives a negative wait, raised to 0 below.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - m_clock.now());
    m_due.start(std::max<std::chrono::milliseconds>(wait, std::chrono::milliseconds(0)));
}

// The engine supplies the request packet and the encoding the peer announced. No parent is passed
// to the fetch and this class keeps no pointer to it, so the caller has to see to its end.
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
