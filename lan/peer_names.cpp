#include "lan/peer_names.h"

#include "lan/dns_answer.h"
#include "lan/netbios.h"
#include "lan/network_services.h"

#include <QByteArrayView>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <ares.h>
#include <ares_nameser.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr quint16 kMdnsPort = 5353;
constexpr quint32 kMdnsGroup = 0xE00000FB; // 224.0.0.251
constexpr quint16 kLlmnrPort = 5355;
constexpr quint32 kLlmnrGroup = 0xE00000FC; // 224.0.0.252

// Larger than any answer to these questions; a datagram that does not fit is not one.
constexpr size_t kLargestAnswer = 8192;
// A flood of strangers' datagrams to our port must not keep the thread reading for ever.
constexpr int kMostDatagramsPerRead = 64;
// Two addresses for one name already make it ambiguous; a flood of forged answers must not
// make the list endless.
constexpr qsizetype kMostAddresses = 16;

using AnswerReader = std::function<std::optional<QString>(QByteArrayView datagram)>;
using Answers = std::function<void(const QStringList& answers)>;

// One question: a datagram to a computer, or to the subnet or multicast group, and how
// to read the answers.
struct Question
{
    quint32 destination = 0; // IPv4, host byte order
    quint16 port = 0;        // also the port the answers come from
    bool toGroup = false;    // broadcast or multicast
    quint32 leaveFrom = 0;   // for multicast: the address of the interface to send on
    QByteArray request;      // empty when the question cannot be asked
    std::chrono::milliseconds wait{};
    AnswerReader read;
    // For a question to the group: answers count from senders of this subnet only.
    quint32 senderNetwork = 0;
    quint32 senderMask = 0;
};

quint16 newTransactionId()
{
    return quint16(QRandomGenerator::global()->generate());
}

QByteArray dnsQuery(const QByteArray& name, int type, quint16 id)
{
    unsigned char* buffer = nullptr;
    int length = 0;
    // No recursion wanted and no EDNS record, as mDNS queries are sent.
    if (ares_create_query(name.constData(), C_IN, type, id, 0, &buffer, &length, 0) != ARES_SUCCESS)
        return {};
    QByteArray query(reinterpret_cast<const char*>(buffer), length);
    ares_free_string(buffer);
    return query;
}

// Asks its questions in turn until one is answered, then hands the answers to `done`. A
// question to one computer ends at its first answer. One to the whole LAN may be answered
// by several computers, and the first to answer need not be the one named: it takes every
// distinct answer until its wait is over.
class NameQuery : public QObject
{
  public:
    NameQuery(QObject* context, std::vector<Question> questions, Answers done)
        : QObject(context), m_questions(std::move(questions)), m_done(std::move(done))
    {
        m_waitOver.setSingleShot(true);
        connect(&m_waitOver, &QTimer::timeout, this, [this] {
            // Answers that came in time count, even where this thread was too busy to read
            // them yet.
            readAnswers(m_questions[m_next - 1]);
            questionOver();
        });
        askNext();
    }

    ~NameQuery() override
    {
        delete m_readable;
        if (m_socket >= 0)
            close(m_socket);
    }

  private:
    void askNext()
    {
        closeSocket();
        while (m_next < m_questions.size()) {
            const Question& question = m_questions[m_next++];
            if (ask(question)) {
                m_waitOver.start(question.wait);
                return;
            }
        }
        finish();
    }

    void questionOver()
    {
        if (m_answers.isEmpty())
            askNext();
        else
            finish();
    }

    bool ask(const Question& question)
    {
        if (question.request.isEmpty())
            return false;
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            return false;
        const int on = 1;
        // Not connected: a computer with several addresses answers from its main one,
        // whichever was asked. ICMP errors are still reported for a single computer, so
        // its "port unreachable" (nothing listens there) ends the wait at once; one
        // computer's error must not end a question to the whole subnet.
        if (question.toGroup)
            setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        else
            setsockopt(m_socket, SOL_IP, IP_RECVERR, &on, sizeof on);
        if (question.leaveFrom != 0) {
            const in_addr interface {
                htonl(question.leaveFrom)
            };
            setsockopt(m_socket, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface);
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(question.destination);
        to.sin_port = htons(question.port);
        if (sendto(m_socket, question.request.constData(), question.request.size(), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to) != question.request.size()) {
            closeSocket();
            return false;
        }
        m_readable = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
        connect(m_readable, &QSocketNotifier::activated, this, [this, &question] {
            if (!readAnswers(question))
                questionOver();
        });
        return true;
    }

    // Reads the answers that are in; false when the question has ended: answered by the
    // one computer asked, or refused.
    bool readAnswers(const Question& question)
    {
        for (int i = 0; i < kMostDatagramsPerRead; ++i) {
            char datagram[kLargestAnswer];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t size = recvfrom(m_socket, datagram, sizeof datagram, MSG_TRUNC,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (size < 0) {
                if (errno == EINTR)
                    continue;
                // An ICMP error: nobody listens there, or it cannot be reached.
                return errno == EAGAIN || errno == EWOULDBLOCK;
            }
            if (size_t(size) > sizeof datagram || ntohs(from.sin_port) != question.port ||
                (ntohl(from.sin_addr.s_addr) & question.senderMask) != question.senderNetwork)
                continue;
            const std::optional<QString> answer = question.read({datagram, size});
            if (!answer)
                continue;
            if (!question.toGroup) {
                m_answers = {*answer};
                return false;
            }
            if (!m_answers.contains(*answer) && m_answers.size() < kMostAddresses)
                m_answers.append(*answer);
        }
        return true;
    }

    void closeSocket()
    {
        if (m_readable) {
            // It may be the notifier whose signal is being handled.
            m_readable->setEnabled(false);
            m_readable->deleteLater();
            m_readable = nullptr;
        }
        if (m_socket >= 0)
            close(m_socket);
        m_socket = -1;
    }

    void finish()
    {
        m_waitOver.stop();
        closeSocket();
        // Queued on this object: never from inside the asking call, and not at all once
        // the context, and this with it, is gone.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const Answers done = std::move(m_done);
                const QStringList answers = std::move(m_answers);
                deleteLater();
                done(answers); // may destroy the context and this: nothing after it
            },
            Qt::QueuedConnection);
    }

    std::vector<Question> m_questions;
    size_t m_next = 0;
    Answers m_done;
    QStringList m_answers;
    QTimer m_waitOver;
    int m_socket = -1;
    QSocketNotifier* m_readable = nullptr;
};

void startQuery(QObject* context, std::vector<Question> questions, Answers done)
{
    Q_ASSERT(context && context->thread() == QThread::currentThread());
    new NameQuery(context, std::move(questions), std::move(done));
}

// Asks every one of `questions` at once, each as a query of its own; `done` gets every
// distinct answer once the last of them has ended.
void startQueries(QObject* context, std::vector<Question> questions, Answers done)
{
    if (questions.size() < 2)
        return startQuery(context, std::move(questions), std::move(done));
    struct Gathered
    {
        QStringList answers;
        size_t waiting = 0;
        Answers done;
    };
    auto gathered = std::make_shared<Gathered>(Gathered{{}, questions.size(), std::move(done)});
    for (Question& question : questions) {
        startQuery(context, {std::move(question)}, [gathered](const QStringList& answers) {
            for (const QString& answer : answers) {
                if (!gathered->answers.contains(answer) &&
                    gathered->answers.size() < kMostAddresses)
                    gathered->answers.append(answer);
            }
            if (--gathered->waiting == 0)
                gathered->done(gathered->answers); // may destroy the context
        });
    }
}

// A question for the A record of `asked` to a multicast group.
Question addressQuestion(quint32 group, quint16 port, const QString& asked, const LanInterface& lan)
{
    const quint16 id = newTransactionId();
    const quint32 mask =
        lan.prefixLength <= 0 ? 0 : ~quint32(0) << (32 - std::min(lan.prefixLength, 32));
    return {group,
            port,
            true,
            lan.address,
            dnsQuery(asked.toUtf8(), T_A, id),
            kPeerAddressWait,
            [=](QByteArrayView answer) -> std::optional<QString> {
                if (const std::optional<quint32> address = dns::readAAnswer(answer, id, asked))
                    return QHostAddress(*address).toString();
                return std::nullopt;
            },
            lan.address& mask,
            mask};
}

} // namespace

void askPeerName(const QString& address, QObject* context, PeerAnswer done)
{
    std::vector<Question> questions;
    if (const std::optional<quint32> computer = parseIPv4(address)) {
        const quint32 ip = *computer;
        const QString reverseName = QStringLiteral("%1.%2.%3.%4.in-addr.arpa")
                                        .arg(ip & 0xFF)
                                        .arg((ip >> 8) & 0xFF)
                                        .arg((ip >> 16) & 0xFF)
                                        .arg(ip >> 24);
        const quint16 mdnsId = newTransactionId();
        questions.push_back({ip, kMdnsPort, false, 0,
                             dnsQuery(reverseName.toLatin1(), T_PTR, mdnsId), kPeerNameStepWait,
                             [=](QByteArrayView answer) {
                                 return dns::readPtrAnswer(answer, mdnsId, reverseName);
                             }});
        const quint16 netbiosId = newTransactionId();
        questions.push_back({ip, netbios::kNameServicePort, false, 0,
                             netbios::nodeStatusRequest(netbiosId), kPeerNameStepWait,
                             [=](QByteArrayView answer) {
                                 return netbios::parseNodeStatusWorkstationName(answer, netbiosId);
                             }});
    }
    startQuery(context, std::move(questions),
               [done = std::move(done)](const QStringList& answers) { done(answers.value(0)); });
}

void askPeerAddress(const QString& name, const LanInterface& lan, QObject* context,
                    PeerAddresses done)
{
    std::vector<Question> questions;
    if (name.endsWith(QStringLiteral(".local"), Qt::CaseInsensitive)) {
        questions.push_back(addressQuestion(kMdnsGroup, kMdnsPort, name, lan));
    } else if (!name.contains(u'.')) {
        questions.push_back(addressQuestion(kLlmnrGroup, kLlmnrPort, name, lan));
        questions.push_back(
            addressQuestion(kMdnsGroup, kMdnsPort, name + QStringLiteral(".local"), lan));
        const quint16 id = newTransactionId();
        if (lan.broadcast != 0) {
            if (const std::optional<QByteArray> request = netbios::nameQueryRequest(name, id)) {
                Question question =
                    addressQuestion(lan.broadcast, netbios::kNameServicePort, name, lan);
                question.leaveFrom = 0;
                question.request = *request;
                question.read = [=](QByteArrayView answer) {
                    return netbios::parseNameQueryAddress(answer, id, name);
                };
                questions.push_back(std::move(question));
            }
        }
    }
    startQueries(context, std::move(questions), std::move(done));
}

} // namespace platform
