#include "lan/datagram_endpoint.h"

#include "files/text_codec.h"
#include "lan/network_services.h"

#include <QHostAddress>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Held in memory while the GUI thread is busy; beyond this a flood is dropped, as the
// kernel would drop it.
constexpr qsizetype kMaxQueuedBytes = 64 * 1024 * 1024;
constexpr int kMaxDatagramBytes = 65535;
// Margin for the moments the reader thread itself waits for a core.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;
constexpr int kBatch = 32;
// What a queued datagram and a sender's queue cost beyond the bytes, counted towards the limit.
constexpr qsizetype kQueuedOverhead = 128;
constexpr qsizetype kSenderQueueOverhead = 1024;
// How much the owner's thread takes from the queue at a time (a fair share of each sender)...
constexpr size_t kSlice = 64;
constexpr qsizetype kSliceBytes = 1024 * 1024;
// ... and how long it goes on taking slices before it serves its other events again.
constexpr qint64 kTurnNs = 5'000'000;
// What the reader has read it holds while more keep coming: the owner's thread then handles a
// burst once it is over, rather than taking the CPU the reader needs while the socket's small
// buffer fills (on a busy machine the scheduler shares a core between them). It holds them
// until the socket has been quiet this long...
constexpr qint64 kGatherNs = 1'000'000;
// ... or it has held them this long (a flood still reaches the window ten times a second), or
// this many of them.
constexpr qint64 kMostHeldNs = 100'000'000;
constexpr size_t kMostHeld = 16384;
constexpr qsizetype kMostHeldBytes = 16 * 1024 * 1024;
// How long the reader naps after emptying the socket; far less than the socket's buffer lasts.
constexpr long kNapNs = 200'000;
// A burst is over when nothing has arrived for this long: its losses are told then.
constexpr int kQuietMs = 250;
// Senders named in the report of a burst; the rest are counted with the other losses.
constexpr size_t kMostSendersNamed = 64;

// What one sender may send: far more than a person types or a script sends (a burst of 20,000
// messages or 16 MiB, then 1,000 messages and 1 MiB a second), far less than a flood.
class SenderAllowances
{
  public:
    bool take(quint32 sender, qsizetype bytes, qint64 nowNs)
    {
        auto [place, added] = m_allowances.try_emplace(sender, Allowance{nowNs});
        // Made-up sender addresses cannot grow the table: it starts again.
        if (added && m_allowances.size() > kMostSendersTracked) {
            m_allowances.clear();
            place = m_allowances.try_emplace(sender, Allowance{nowNs}).first;
        }
        Allowance& allowance = place->second;
        const double seconds = double(nowNs - allowance.refilledNs) / 1e9;
        allowance.refilledNs = nowNs;
        allowance.messages =
            std::min(kBurstMessages, allowance.messages + seconds * kMessagesPerSecond);
        allowance.bytes = std::min(kBurstBytes, allowance.bytes + seconds * kBytesPerSecond);
        if (allowance.messages < 1 || allowance.bytes < double(bytes))
            return false;
        allowance.messages -= 1;
        allowance.bytes -= double(bytes);
        return true;
    }

  private:
    static constexpr double kBurstMessages = 20000;
    static constexpr double kMessagesPerSecond = 1000;
    static constexpr double kBurstBytes = 16 * 1024 * 1024;
    static constexpr double kBytesPerSecond = 1024 * 1024;
    static constexpr size_t kMostSendersTracked = 4096;

    struct Allowance
    {
        qint64 refilledNs;
        double messages = kBurstMessages;
        double bytes = kBurstBytes;
    };
    std::unordered_map<quint32, Allowance> m_allowances;
};

// Where the kernel takes a slice request (Linux 6.12 and later), the reader asks for the
// shortest slices: woken by a datagram, it then runs before the window's thread has used up
// its own slice, and the socket's small receive buffer does not overflow meanwhile. Elsewhere
// the request changes nothing.
void askForShortSlices()
{
    struct SchedulingAttributes
    {
        uint32_t size;
        uint32_t policy;
        uint64_t flags;
        int32_t nice;
        uint32_t priority;
        uint64_t runtimeNs;
        uint64_t deadlineNs;
        uint64_t periodNs;
    } attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    if (sched_getscheduler(0) != SCHED_OTHER)
        return;
    // The thread's niceness stays as the user started the program.
    errno = 0;
    attributes.nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return;
    attributes.runtimeNs = 100'000;
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

qint64 monotonicNs()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// An ICMP error comes back within a round trip; one that quotes an older datagram is
// someone else's making.
constexpr std::chrono::seconds kRefusalWindow{3};
// A kernel quotes up to 576 bytes of ICMP, 520 of them of the datagram; a router may quote
// no more than the headers, which would let anyone on the LAN make one up.
constexpr qsizetype kLongestQuote = 520;
constexpr qsizetype kShortestQuote = 256;
// Beyond a broadcast to a whole /24, repeated a few times within the window.
constexpr size_t kMostRecentSends = 1024;

// The kernel's count of datagrams it dropped at the socket before this one was queued,
// where it has dropped any.
std::optional<uint32_t> kernelDropsBefore(const msghdr& message)
{
    for (const cmsghdr* control = CMSG_FIRSTHDR(&message); control;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(control))) {
        if (control->cmsg_level == SOL_SOCKET && control->cmsg_type == SO_RXQ_OVFL &&
            control->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
            uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(control), sizeof drops);
            return drops;
        }
    }
    return std::nullopt;
}

// The kernel's count of datagrams it has dropped at the socket so far, also those after the
// last datagram that got through.
std::optional<uint32_t> kernelDropsSoFar(int socket)
{
    uint32_t memory[SK_MEMINFO_VARS];
    socklen_t size = sizeof memory;
    if (getsockopt(socket, SOL_SOCKET, SO_MEMINFO, memory, &size) != 0 ||
        size <= SK_MEMINFO_DROPS * sizeof(uint32_t))
        return std::nullopt;
    return memory[SK_MEMINFO_DROPS];
}

// An ICMP error queued for an earlier datagram makes the next send on the socket fail
// once, with this error and without sending; the error itself is read from the queue.
bool isQueuedIcmpError(int error)
{
    return error == ECONNREFUSED || error == EHOSTUNREACH || error == ENETUNREACH;
}

std::optional<SendRefusal> refusalOf(const sock_extended_err& error)
{
    if (error.ee_origin != SO_EE_ORIGIN_ICMP || error.ee_type != ICMP_DEST_UNREACH)
        return std::nullopt;
    switch (error.ee_code) {
    case ICMP_PORT_UNREACH:
        return SendRefusal::NotListening;
    case ICMP_NET_ANO:
    case ICMP_HOST_ANO:
    case ICMP_PKT_FILTERED:
        return SendRefusal::Prohibited;
    default:
        return std::nullopt;
    }
}

} // namespace

DatagramEndpoint::DatagramEndpoint(QObject* parent) : QObject(parent)
{
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
}

DatagramEndpoint::~DatagramEndpoint()
{
    closeSocket();
}

void DatagramEndpoint::closeSocket()
{
    if (m_reader.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = write(m_stopPipe[1], &stop, 1);
        m_reader.join();
    }
    const auto closeDescriptor = [](int& fd) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    };
    closeDescriptor(m_socket);
    closeDescriptor(m_stopPipe[0]);
    closeDescriptor(m_stopPipe[1]);
}

bool DatagramEndpoint::setPort(qint32 portValue)
{
    return open(udpPortOf(portValue));
}

bool DatagramEndpoint::openForSending()
{
    return open(0);
}

bool DatagramEndpoint::open(quint16 port)
{
    closeSocket();
    m_bindError = 0;
    m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        m_bindError = errno;
        return false;
    }
    // No SO_REUSEADDR: a second copy (another user's) must not silently share our datagrams.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        m_bindError = errno;
        return false;
    }
    setsockopt(m_socket, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    // Each datagram then carries the count of those the kernel dropped before it.
    const int reportDrops = 1;
    setsockopt(m_socket, SOL_SOCKET, SO_RXQ_OVFL, &reportDrops, sizeof reportDrops);
    askForRefusals();
    m_reader = std::thread(&DatagramEndpoint::receiveUntilStopped, this);
    return true;
}

bool DatagramEndpoint::sendDatagram(const QString& address, qint32 portValue, const QString& text)
{
    QHostAddress destination;
    if (m_socket < 0 || !destination.setAddress(address) ||
        destination.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination.toIPv4Address());
    to.sin_port = htons(udpPortOf(portValue));
    const QByteArray payload = encodeText(text);
    const auto send = [&] {
        return sendto(m_socket, payload.constData(), size_t(payload.size()), 0,
                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    // Each failure takes one error off; the reader thread, reading the queue, can put the next
    // queued one up again in between, so several refusals in a row (a broadcast to computers
    // where nothing listens) may cost several tries. Each send leaves at most one error.
    ssize_t sent = send();
    for (size_t tries = 1; sent < 0 && isQueuedIcmpError(errno) && tries <= kMostRecentSends;
         ++tries)
        sent = send();
    if (sent != payload.size())
        return false;
    const auto now = std::chrono::steady_clock::now();
    forgetSendsBefore(now - kRefusalWindow);
    if (m_recentSends.size() >= kMostRecentSends)
        m_recentSends.pop_front();
    m_recentSends.push_back({ntohl(to.sin_addr.s_addr), ntohs(to.sin_port),
                             payload.first(std::min(payload.size(), kLongestQuote)), payload.size(),
                             now});
    return true;
}

void DatagramEndpoint::forgetSendsBefore(std::chrono::steady_clock::time_point time)
{
    while (!m_recentSends.empty() && m_recentSends.front().at < time)
        m_recentSends.pop_front();
}

void DatagramEndpoint::onRefusal(const Refusal& refusal)
{
    forgetSendsBefore(refusal.at - kRefusalWindow);
    const auto quoted = [&refusal](const Sent& sent) {
        return refusal.quote.size() >= std::min(sent.size, kShortestQuote) &&
               sent.start.startsWith(refusal.quote);
    };
    for (Sent& sent : m_recentSends) {
        if (sent.refused || sent.address != refusal.address || sent.port != refusal.port ||
            !quoted(sent))
            continue;
        sent.refused = true;
        emit sendRefused(QHostAddress(refusal.address).toString(), refusal.kind);
        return;
    }
}

void DatagramEndpoint::askForRefusals()
{
    const int on = 1;
    setsockopt(m_socket, SOL_IP, IP_RECVERR, &on, sizeof on);
}

void DatagramEndpoint::readRefusals()
{
    // The error queue is apart from the received datagrams: reading it takes none of them.
    for (;;) {
        sockaddr_in destination{};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(sock_extended_err) + sizeof(sockaddr_in))];
        // What the ICMP error quotes of the datagram, after its UDP header (a longer quote
        // is cut here: what is compared is what was kept of the datagram).
        char quote[kLongestQuote];
        iovec quotePiece{quote, sizeof quote};
        msghdr message{};
        message.msg_name = &destination;
        message.msg_namelen = sizeof destination;
        message.msg_iov = &quotePiece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t quoted = recvmsg(m_socket, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (quoted < 0)
            break;
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_IP || part->cmsg_type != IP_RECVERR)
                continue;
            sock_extended_err error;
            memcpy(&error, CMSG_DATA(part), sizeof error);
            if (const std::optional<SendRefusal> refusal = refusalOf(error)) {
                QMetaObject::invokeMethod(
                    this,
                    [this,
                     refusal =
                         Refusal{ntohl(destination.sin_addr.s_addr), ntohs(destination.sin_port),
                                 QByteArray(quote, qsizetype(quoted)), *refusal,
                                 std::chrono::steady_clock::now()}] { onRefusal(refusal); },
                    Qt::QueuedConnection);
            }
        }
    }
    // A socket error left without a queued report would keep poll() returning at once.
    int pending = 0;
    socklen_t size = sizeof pending;
    getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &pending, &size);
}

void DatagramEndpoint::addSenderDrops(Drops& drops, quint32 sender, qint64 count)
{
    const auto named = std::find_if(drops.bySender.begin(), drops.bySender.end(),
                                    [sender](const auto& entry) { return entry.first == sender; });
    if (named != drops.bySender.end())
        named->second += count;
    else if (drops.bySender.size() < kMostSendersNamed)
        drops.bySender.emplace_back(sender, count);
    else
        drops.all += count;
}

void DatagramEndpoint::receiveUntilStopped()
{
    // Named for whoever looks at the program's threads (top -H, a profiler).
    pthread_setname_np(pthread_self(), "datagram reader");
    askForShortSlices();
    // One system call takes up to a batch of datagrams, each into its own full-size buffer;
    // those kept are copied out into one block of their exact size.
    QByteArray buffers(qsizetype(kBatch) * kMaxDatagramBytes, Qt::Uninitialized);
    iovec pieces[kBatch];
    sockaddr_in senders[kBatch];
    mmsghdr messages[kBatch];
    union Control {
        cmsghdr header;
        char bytes[CMSG_SPACE(sizeof(uint32_t))];
    } controls[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        pieces[i] = {buffers.data() + qsizetype(i) * kMaxDatagramBytes, kMaxDatagramBytes};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_iov = &pieces[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = &controls[i];
    }
    SenderAllowances allowances;
    std::vector<Received> arrived;
    arrived.reserve(kMostHeld);
    qsizetype heldBytes = 0;
    qint64 heldSinceNs = 0;
    qint64 lastReadNs = 0;
    Drops drops;
    // The kernel counts its drops from the socket's start, with wrap-around.
    uint32_t kernelDropsSeen = 0;
    const auto countKernelDrops = [&](uint32_t total) {
        // A datagram read after the count was asked for can carry an older count.
        const auto newDrops = int32_t(total - kernelDropsSeen);
        if (newDrops > 0) {
            drops.all += newDrops;
            kernelDropsSeen = total;
        }
    };
    // Datagrams came and their burst is not yet over; losses since the last report.
    bool inBurst = false;
    bool unreported = false;
    // Handed over while more kept coming: the owner's thread is told when the socket is quiet.
    bool toldMoreComing = false;
    const auto queueHeld = [&](bool moreComing) {
        const bool dropped = drops.any();
        if (queueReceived(arrived, drops, false, moreComing) || dropped)
            unreported = true;
        heldBytes = 0;
        toldMoreComing = moreComing;
    };
    pollfd waitFor[2] = {{m_socket, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    for (;;) {
        const bool gathering = !arrived.empty() || toldMoreComing;
        // Quiet counts from the last datagram read, the nap after it included.
        const timespec gather{
            0, long(std::clamp(lastReadNs + kGatherNs - monotonicNs(), qint64(0), kGatherNs))};
        const timespec quiet{0, kQuietMs * 1'000'000};
        const int ready = ppoll(waitFor, 2,
                                gathering ? &gather
                                : inBurst ? &quiet
                                          : nullptr,
                                nullptr);
        if (ready < 0) {
            // Any signal with a handler interrupts the wait; that is no reason to go deaf.
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0 && gathering) {
            queueHeld(false);
            continue;
        }
        if (ready == 0) {
            // Also the drops after the last datagram that was read: nothing woke the reader.
            if (const std::optional<uint32_t> kernelDrops = kernelDropsSoFar(m_socket))
                countKernelDrops(*kernelDrops);
            if (unreported || drops.any())
                queueReceived(arrived, drops, true, false);
            inBurst = unreported = false;
            continue;
        }
        if (waitFor[1].revents & POLLIN)
            return;
        if (waitFor[0].revents & POLLNVAL)
            break;
        if (waitFor[0].revents & POLLERR)
            readRefusals();
        if (!(waitFor[0].revents & POLLIN))
            continue;
        // The socket is emptied before anything else is done: the kernel's buffer is small.
        int count = kBatch;
        while (count == kBatch && arrived.size() + kBatch <= kMostHeld &&
               heldBytes < kMostHeldBytes) {
            for (int i = 0; i < kBatch; ++i) {
                messages[i].msg_hdr.msg_namelen = sizeof senders[i];
                messages[i].msg_hdr.msg_controllen = sizeof controls[i];
            }
            count = recvmmsg(m_socket, messages, kBatch, MSG_DONTWAIT, nullptr);
            if (count <= 0)
                break;
            const qint64 now = monotonicNs();
            lastReadNs = now;
            bool kept[kBatch];
            qsizetype keptBytes = 0;
            for (int i = 0; i < count; ++i) {
                if (const std::optional<uint32_t> kernelDrops =
                        kernelDropsBefore(messages[i].msg_hdr))
                    countKernelDrops(*kernelDrops);
                const quint32 sender = ntohl(senders[i].sin_addr.s_addr);
                kept[i] = allowances.take(sender, messages[i].msg_len, now);
                if (kept[i])
                    keptBytes += messages[i].msg_len;
                else
                    addSenderDrops(drops, sender, 1);
            }
            if (arrived.empty())
                heldSinceNs = now;
            heldBytes += keptBytes;
            QByteArray block(keptBytes, Qt::Uninitialized);
            qsizetype offset = 0;
            for (int i = 0; i < count; ++i) {
                if (!kept[i])
                    continue;
                const qsizetype size = messages[i].msg_len;
                std::memcpy(block.data() + offset, pieces[i].iov_base, size_t(size));
                arrived.push_back({block, offset, size, ntohl(senders[i].sin_addr.s_addr)});
                offset += size;
            }
        }
        // The descriptor is no longer our socket: waiting on would spin for ever.
        if (count < 0 && (errno == EBADF || errno == ENOTSOCK))
            break;
        inBurst = true;
        // The socket is empty: a short nap lets the next datagrams gather, so one read takes
        // many, where waking for each would cost the sender's CPU and ours a switch apiece.
        if (count < kBatch) {
            const timespec nap{0, kNapNs};
            ppoll(&waitFor[1], 1, &nap, nullptr);
        }
        if (arrived.size() + kBatch > kMostHeld || heldBytes >= kMostHeldBytes ||
            monotonicNs() - heldSinceNs >= kMostHeldNs)
            queueHeld(true);
    }
    QMetaObject::invokeMethod(this, &DatagramEndpoint::receivingStopped, Qt::QueuedConnection);
}

bool DatagramEndpoint::queueReceived(std::vector<Received>& arrived, Drops& drops, bool burstOver,
                                     bool moreComing)
{
    bool overLimit = false;
    bool postDelivery = false;
    {
        const std::lock_guard guard(m_queueLock);
        for (Received& received : arrived) {
            auto [queue, added] = m_queues.try_emplace(received.sender);
            const qsizetype cost =
                received.size + kQueuedOverhead + (added ? kSenderQueueOverhead : 0);
            if (m_queuedBytes + cost > kMaxQueuedBytes) {
                if (added)
                    m_queues.erase(queue);
                ++m_drops.all;
                overLimit = true;
                continue;
            }
            if (added)
                m_turns.push_back(received.sender);
            queue->second.push_back(std::move(received));
            m_queuedBytes += cost;
        }
        m_drops.all += drops.all;
        for (const auto& [sender, count] : drops.bySender)
            addSenderDrops(m_drops, sender, count);
        m_reportDue = m_reportDue || burstOver;
        // The owner's thread hears that the datagrams stopped coming, also with none to deliver.
        const bool stoppedComing = std::exchange(m_moreComing, moreComing) && !moreComing;
        postDelivery = (!m_turns.empty() || m_reportDue || stoppedComing) &&
                       !std::exchange(m_deliveryPosted, true);
    }
    arrived.clear();
    drops = {};
    if (postDelivery)
        QMetaObject::invokeMethod(this, &DatagramEndpoint::deliverQueued, Qt::QueuedConnection);
    return overLimit;
}

void DatagramEndpoint::deliverQueued()
{
    // Slices go on while the turn lasts: each turn of the event loop costs the window as much
    // as a slice of small messages, so a burst gets few turns, and a flood of large ones
    // still gives the window a turn after each of its slices.
    const qint64 turnEnds = monotonicNs() + kTurnNs;
    std::vector<Received> slice;
    slice.reserve(kSlice);
    bool more = true;
    bool moreComing = false;
    quint32 senderWritten = 0;
    QString senderText;
    while (more) {
        Drops report;
        {
            const std::lock_guard guard(m_queueLock);
            qsizetype sliceBytes = 0;
            // Senders take turns: one datagram of each, round and round.
            while (!m_turns.empty() && slice.size() < kSlice && sliceBytes < kSliceBytes) {
                const quint32 sender = m_turns.front();
                m_turns.pop_front();
                const auto queue = m_queues.find(sender);
                Received& next = queue->second.front();
                m_queuedBytes -= next.size + kQueuedOverhead;
                sliceBytes += next.size;
                slice.push_back(std::move(next));
                queue->second.pop_front();
                if (queue->second.empty()) {
                    m_queues.erase(queue);
                    m_queuedBytes -= kSenderQueueOverhead;
                } else {
                    m_turns.push_back(sender);
                }
            }
            more = !m_turns.empty();
            moreComing = m_moreComing;
            // Losses are told at the end of their burst, after everything that got through.
            if (!more && m_reportDue) {
                report = std::exchange(m_drops, {});
                m_reportDue = false;
            }
            m_deliveryPosted = more;
        }
        for (const Received& received : slice) {
            // A burst comes from one sender or a few: its address is written out once.
            if (received.sender != senderWritten || senderText.isEmpty()) {
                senderWritten = received.sender;
                senderText = QHostAddress(received.sender).toString();
            }
            emit datagramArrived(
                QByteArray(received.block.constData() + received.offset, received.size),
                senderText);
        }
        slice.clear();
        for (const auto& [sender, count] : report.bySender)
            emit senderFlooded(QHostAddress(sender).toString(), count);
        if (report.all > 0)
            emit datagramsDropped(report.all);
        if (monotonicNs() >= turnEnds)
            break;
    }
    // The rest waits for the next turn of the event loop, after the events already waiting.
    if (more)
        QMetaObject::invokeMethod(this, &DatagramEndpoint::deliverQueued, Qt::QueuedConnection);
    emit deliveryTurnEnded(more || moreComing);
}

} // namespace platform
