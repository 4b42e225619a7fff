/*
 * Speaks the IP Messenger protocol for this computer: it turns datagrams into signals about peers,
 * messages and receipts, and sends packets through the m_transmit callback. `receive` parses a
 * datagram and picks a handler by its mode; entries stored in m_peers later decide how texts are
 * decoded and which encoding `send` writes. Nothing here waits: delayed entry answers and sends
 * without a receipt sit in queues with a due time. `nextDue` gives the earliest one, `runDue` does
 * what has fallen due, and dueChanged says that the time must be asked again.
 */
#include "links/ipmsg/engine.h"

#include "links/ipmsg/attachments.h"
#include "links/ipmsg/field_numbers.h"

#include "files/text_codec.h"

#include <QFileInfo>

#include <algorithm>

namespace links::ipmsg {

namespace {

const QString kAllOnes = QStringLiteral("255.255.255.255");

// Collapses CR LF to LF first, then expands each LF. Without the first step a CR LF in the text
// would become CR CR LF. A text that mixes both kinds comes out with CR LF throughout; a lone CR
// stays as it is.
QString withCrLfLineBreaks(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\n', QStringLiteral("\r\n"));
    return text;
}

} // namespace

// The clock is kept by reference and must outlive the engine. The allowance shared by all
// addresses starts full, with one second's worth of answers.
Engine::Engine(const links::Clock& clock, PacketNumbers& numbers, Transmit transmit,
               QObject* parent)
    : QObject(parent), m_clock(clock), m_numbers(numbers),
      m_transmit(std::move(transmit)), m_allAnswers{double(kAllAnswersPerSecond), clock.now()}
{
}

QByteArray Engine::ownVersion()
{
    return QByteArrayLiteral("1_ombrel " OMBREL_VERSION);
}

// Compares only the prefix, so every release of this program matches. The prefix, with its
// trailing space, must stay the same as the one `ownVersion` writes.
bool Engine::isOwnVersion(QByteArrayView version)
{
    return version.startsWith("1_ombrel ");
}

// Both `fit` and `send` take the text from here, so the length checked is that of the text sent.
// The separator is added even when the signature is empty.
QString Engine::wireText(const links::OutgoingMessage& message)
{
    return message.body + QStringLiteral("——") + message.signature;
}

// `receiving` holds back answers and the broadcasts of `announce` and `leave`; arriving packets
// are still read and reported. To say goodbye, call `leave` before turning it off, since
// afterwards `leave` sends nothing.
void Engine::setLocal(const links::LocalIdentity& local, bool receiving)
{
    m_local = local;
    m_receiving = receiving;
}

QByteArray Engine::packet(quint32 number, quint32 command, const QByteArray& extra) const
{
    Packet built;
    built.version = ownVersion();
    built.number = number;
    built.user = platform::encodeText(m_local.userName);
    built.host = platform::encodeText(m_local.hostName);
    built.command = command;
    built.extra = extra;
    return buildPacket(built);
}

// The IDs go out in hex, as parseFileRequest reads them: offer 255, file 16 gives "ff:10" for a
// folder and "ff:10:0" for a file, which is asked for from its first byte.
QByteArray Engine::fileRequest(quint64 offerNumber, quint64 fileId, bool folder)
{
    const QByteArray ids =
        QByteArray::number(offerNumber, 16) + ':' + QByteArray::number(fileId, 16);
    return folder ? packet(m_numbers.next(), GetDirFiles, ids)
                  : packet(m_numbers.next(), GetFileData, ids + ":0");
}

TextEncoding Engine::announcedEncoding(const QString& address) const
{
    const auto found = m_peers.constFind(address);
    return found != m_peers.cend() ? found->announced : TextEncoding::Unknown;
}

QByteArray Engine::entryPacket(quint32 command)
{
    // The group is left empty: a LAN's messengers show the host name beside the nick anyway.
    return packet(m_numbers.next(), command | CapUtf8Opt,
                  buildEntryExtra(m_local.userName, m_local.hostName, m_local.userName, {}));
}

void Engine::announce()
{
    toEveryone(BrEntry);
}

void Engine::leave()
{
    toEveryone(BrExit);
}

// An empty address stands for everyone, and that entry is broadcast here. For a single address
// nothing is transmitted: the caller gets the bytes to send. Either way the address is remembered
// once, so that `leaveAsked` can take the entry back, and m_receiving plays no part.
QByteArray Engine::askingEntry(const QString& address)
{
    if (!m_asked.contains(address))
        m_asked << address;
    const QByteArray entry = entryPacket(BrEntry);
    if (address.isEmpty())
        transmitToEveryone(entry);
    return entry;
}

void Engine::leaveAsked()
{
    // The list is emptied before the first packet goes out, so a second call sends no second exit.
    for (const QString& address : std::exchange(m_asked, {})) {
        if (address.isEmpty())
            transmitToEveryone(entryPacket(BrExit));
        else
            m_transmit(address, entryPacket(BrExit), nullptr);
    }
}

void Engine::toEveryone(quint32 mode)
{
    if (m_receiving)
        transmitToEveryone(entryPacket(mode));
}

void Engine::transmitToEveryone(const QByteArray& packet)
{
    if (!m_local.broadcastAddress.isEmpty())
        m_transmit(m_local.broadcastAddress, packet, nullptr);
    m_transmit(kAllOnes, packet, nullptr);
}

void Engine::receive(QByteArrayView datagram, const QString& address)
{
    // Our own entries come back from the broadcast. A broadcast address is no sender: an
    // answer to it would go to every computer.
    if (address == m_local.address || address == m_local.broadcastAddress || address == kAllOnes)
        return;
    const std::optional<Packet> packet = parsePacket(datagram);
    if (!packet)
        return;
    switch (packet->mode()) {
    case BrEntry:
    case AnsEntry:
    case BrAbsence:
        onEntry(*packet, address);
        break;
    case BrExit:
        onExit(address);
        break;
    case SendMsg:
        onMessage(*packet, address);
        break;
    case RecvMsg:
        onReceipt(*packet, address);
        break;
    case ReleaseFiles:
        // The offer's number is decimal here, unlike the hex numbers of a file request. Text that
        // is no such number is ignored without a signal.
        if (const std::optional<quint64> number =
                decimalNumber(messageText(*packet).toByteArray().trimmed(), 19))
            emit filesReleased(address, *number);
        break;
    case GetInfo:
        if (m_receiving && mayAnswer(address))
            answer(address, SendInfo, ownVersion());
        break;
    default:
        break;
    }
}

void Engine::onEntry(const Packet& packet, const QString& address)
{
    const Entry entry = parseEntry(packet.extra);
    KnownPeer known;
    known.announced = encodingNamed(entry.encoding);
    known.readsUtf8 = packet.has(CapUtf8Opt);
    known.ownProgram = isOwnVersion(packet.version);
    known.peer.link = known.ownProgram ? links::LinkKind::Ombrel : links::LinkKind::IpMessenger;
    known.peer.address = address;
    // A name the entry gives in UTF-8 wins; otherwise the raw bytes are decoded by the encoding
    // the peer announced.
    const auto decoded = [&](const std::optional<QString>& utf8, const QByteArray& bytes) {
        return utf8 ? *utf8 : decodePeerText(bytes, false, known.announced);
    };
    known.peer.hostName = decoded(entry.utf8Host, packet.host);
    known.peer.group = decoded(entry.utf8Group, entry.group);
    // A peer without a nick is known by its user name, as these messengers list it.
    known.peer.name = decoded(entry.utf8Nick, entry.nick);
    if (known.peer.name.isEmpty())
        known.peer.name = decoded(entry.utf8User, packet.user);
    if (known.ownProgram)
        known.peer.name = known.peer.hostName;

    const auto found = m_peers.constFind(address);
    // A full table turns new addresses away, and they get no answer either; peers already in it
    // are still updated.
    if (found == m_peers.cend() && m_peers.size() >= kMostPeers)
        return;
    // Worked out before the insert below, which overwrites the entry `found` points to. Entries
    // repeated without a change therefore raise no signal.
    const bool changed = found == m_peers.cend() || !(found->peer == known.peer) ||
                         found->readsUtf8 != known.readsUtf8;
    m_peers.insert(address, known);
    if (changed)
        emit peerAnnounced(known.peer);
    // Only BrEntry is answered. Answering AnsEntry as well would let two computers answer each
    // other without end.
    if (packet.mode() == BrEntry && m_receiving) {
        // A new entry starts its packet numbers anew.
        m_seenNumbers.remove(address);
        // One answer per address is enough: repeated entries while it waits add nothing and use up
        // none of the allowance.
        const bool waiting =
            std::any_of(m_entryAnswers.cbegin(), m_entryAnswers.cend(),
                        [&](const PendingAnswer& a) { return a.address == address; });
        if (!waiting && mayAnswer(address)) {
            // A random delay spreads the answers of many computers to one broadcast. The queue
            // stays sorted by due time, which lets `runDue` look only at its front.
            std::uniform_int_distribution<int> delay(0, int(kLongestEntryAnswerDelay.count()));
            const PendingAnswer pending{address,
                                        m_clock.now() + std::chrono::milliseconds(delay(m_random))};
            m_entryAnswers.insert(
                std::upper_bound(
                    m_entryAnswers.begin(), m_entryAnswers.end(), pending,
                    [](const PendingAnswer& a, const PendingAnswer& b) { return a.due < b.due; }),
                pending);
            emit dueChanged();
        }
    }
}

void Engine::onExit(const QString& address)
{
    m_seenNumbers.remove(address);
    const auto found = m_peers.constFind(address);
    if (found == m_peers.cend())
        return;
    // Copied because the erase destroys the entry; the signal goes out when the peer is already
    // gone from the table.
    const links::Peer peer = found->peer;
    m_peers.erase(found);
    emit peerLeft(peer);
}

// For an address that has sent no entry, the sender is made up from the packet's own header
// fields, with no group and no announced encoding to decode by.
links::Peer Engine::senderOf(const Packet& packet, const QString& address) const
{
    const auto found = m_peers.constFind(address);
    if (found != m_peers.cend())
        return found->peer;
    links::Peer peer;
    peer.link = links::LinkKind::IpMessenger;
    peer.address = address;
    peer.name = decodePeerText(packet.user, false, TextEncoding::Unknown);
    peer.hostName = decodePeerText(packet.host, false, TextEncoding::Unknown);
    return peer;
}

void Engine::onMessage(const Packet& packet, const QString& address)
{
    // Answered again when it comes again: the sender resends because our receipt was lost.
    const bool wantsReceipt =
        packet.has(SendCheckOpt) && !packet.has(BroadcastOpt) && !packet.has(AutoRetOpt);
    if (wantsReceipt && m_receiving && mayAnswer(address))
        answer(address, RecvMsg, QByteArray::number(packet.number));
    if (isDuplicate(address, packet.number))
        return;
    const auto found = m_peers.constFind(address);
    const TextEncoding announced =
        found != m_peers.cend() ? found->announced : TextEncoding::Unknown;
    links::Message message;
    message.sender = senderOf(packet, address);
    message.kind =
        packet.has(BroadcastOpt) ? links::MessageKind::Broadcast : links::MessageKind::Direct;
    message.text =
        withCrLfLineBreaks(decodePeerText(messageText(packet), packet.has(Utf8Opt), announced));
    message.receivedAt = m_clock.wallTime();
    if (packet.has(FileAttachOpt)) {
        message.files = parseOfferedFiles(afterMessageText(packet), packet.has(Utf8Opt), announced);
        // A later file request must name this number to say which offer it means.
        message.offerNumber = packet.number;
    }
    emit messageReceived(message);
}

// Remembers the number as a side effect, so ask once per message. Only the last kNumbersKept
// numbers of an address are held; an older one that comes again counts as new. An entry or exit
// from the address clears them.
bool Engine::isDuplicate(const QString& address, quint64 number)
{
    auto found = m_seenNumbers.find(address);
    if (found == m_seenNumbers.end()) {
        // A sender never seen: as many senders are kept as peers, the oldest given up.
        if (m_seenNumbers.size() >= kMostPeers)
            m_seenNumbers.erase(m_seenNumbers.begin());
        found = m_seenNumbers.insert(address, {});
    }
    std::deque<quint64>& numbers = *found;
    if (std::find(numbers.cbegin(), numbers.cend(), number) != numbers.cend())
        return true;
    numbers.push_back(number);
    if (numbers.size() > kNumbersKept)
        numbers.pop_front();
    return false;
}

void Engine::onReceipt(const Packet& packet, const QString& address)
{
    bool ok = false;
    const quint64 number = messageText(packet).toByteArray().trimmed().toULongLong(&ok);
    if (!ok)
        return;
    // A receipt counts only from the address the message went to, for its number.
    const auto pending = std::find_if(m_sends.begin(), m_sends.end(), [&](const PendingSend& s) {
        return s.to.address == address && s.number == number;
    });
    // No match means the send was already confirmed or given up, or never existed, so a repeated
    // receipt raises no second report.
    if (pending == m_sends.end())
        return;
    links::SendReport report;
    report.id = pending->id;
    report.to = pending->to;
    report.outcome = links::SendOutcome::Delivered;
    m_sends.erase(pending);
    emit dueChanged();
    emit sendReported(report);
}

// A token bucket for each address and one for all together; an answer needs a whole token in both
// and takes one from each. Tokens grow with the time passed, up to a limit: at 2 per second, half
// a second adds 1. A refusal takes nothing. True means the tokens are spent, so call it last, when
// everything else allows the answer.
bool Engine::mayAnswer(const QString& address)
{
    const links::Clock::Instant now = m_clock.now();
    const auto refill = [now](Allowance& allowance, double perSecond, double most) {
        const double seconds = std::chrono::duration<double>(now - allowance.at).count();
        allowance.tokens = std::min(most, allowance.tokens + seconds * perSecond);
        allowance.at = now;
    };
    refill(m_allAnswers, kAllAnswersPerSecond, kAllAnswersPerSecond);
    auto found = m_allowances.find(address);
    if (found == m_allowances.end()) {
        if (m_allowances.size() >= kMostPeers)
            m_allowances.erase(m_allowances.begin());
        found = m_allowances.insert(address, {double(kAnswerBurst), now});
    }
    refill(*found, kAnswersPerSecond, kAnswerBurst);
    if (found->tokens < 1 || m_allAnswers.tokens < 1)
        return false;
    found->tokens -= 1;
    m_allAnswers.tokens -= 1;
    return true;
}

void Engine::answer(const QString& address, quint32 command, const QByteArray& extra)
{
    m_transmit(address, packet(m_numbers.next(), command, extra), nullptr);
}

links::MessageFit Engine::fit(const links::OutgoingMessage& message) const
{
    qsizetype bytes = wireText(message).toUtf8().size();
    if (!message.attachments.isEmpty()) {
        // Each entry: its name, an ID, and size, time and kind in at most 16 hex digits each.
        constexpr qsizetype kEntryBytes = 2 + 3 * 17 + 2;
        bytes += 1;
        for (const QString& path : message.attachments)
            bytes += QFileInfo(path).fileName().toUtf8().replace(":", "::").size() + kEntryBytes;
    }
    return {bytes, kMostTextUtf8Bytes};
}

// UTF-8 goes only to a peer whose entry said it reads it; an address not in the table gets
// GB18030.
TextEncoding Engine::encodingFor(const QString& address) const
{
    const auto found = m_peers.constFind(address);
    return found != m_peers.cend() && found->readsUtf8 ? TextEncoding::Utf8 : TextEncoding::Gb18030;
}

links::SendReport Engine::send(links::SendId id, const links::OutgoingMessage& message,
                               const QList<links::OfferedFile>& files, quint64* number)
{
    links::SendReport report;
    report.id = id;
    report.to = message.to;
    if (!fit(message).fits()) {
        report.outcome = links::SendOutcome::Failed;
        report.reason = QStringLiteral("message too long");
        return report;
    }
    const TextEncoding encoding = encodingFor(message.to.address);
    // The number is fixed once, and resends repeat the stored datagram unchanged, so the receiver
    // can tell a repeat and its receipt still matches.
    const quint32 packetNumber = m_numbers.next();
    QByteArray extra = encodePeerText(wireText(message), encoding);
    quint32 command = SendMsg | SendCheckOpt | (encoding == TextEncoding::Utf8 ? Utf8Opt : 0);
    if (!files.isEmpty()) {
        extra += '\0' + buildOfferedFiles(files, encoding);
        command |= FileAttachOpt;
    }
    const QByteArray datagram = packet(packetNumber, command, extra);
    if (!m_transmit(message.to.address, datagram, &report.reason)) {
        report.outcome = links::SendOutcome::Failed;
        return report;
    }
    if (number)
        *number = packetNumber;
    // The first transmission is already counted. The final outcome comes later through
    // sendReported, from `onReceipt` or `runDue`.
    m_sends.push_back({id, message.to, packetNumber, datagram, 1, m_clock.now() + kResendInterval});
    emit dueChanged();
    return report;
}

std::optional<links::Clock::Instant> Engine::nextDue() const
{
    std::optional<links::Clock::Instant> due;
    for (const PendingSend& send : m_sends)
        due = due ? std::min(*due, send.due) : send.due;
    for (const PendingAnswer& answer : m_entryAnswers)
        due = due ? std::min(*due, answer.due) : answer.due;
    return due;
}

void Engine::runDue()
{
    const links::Clock::Instant now = m_clock.now();
    while (!m_entryAnswers.empty() && m_entryAnswers.front().due <= now) {
        // Copied before pop_front destroys the element. The allowance was already charged when the
        // answer was queued.
        const QString address = m_entryAnswers.front().address;
        m_entryAnswers.pop_front();
        m_transmit(address, entryPacket(AnsEntry), nullptr);
    }
    // Reports are gathered and emitted after the loop, because a slot that calls `send` would
    // change m_sends while it is being walked.
    std::vector<links::SendReport> givenUp;
    for (auto send = m_sends.begin(); send != m_sends.end();) {
        if (send->due > now) {
            // If kTransmissions were 3, a message would go out at 0, 1 and 2 intervals and be
            // given up at 3. The next due time counts from now, so a late call causes no burst of
            // resends.
            ++send;
        } else if (send->transmissions < kTransmissions) {
            m_transmit(send->to.address, send->datagram, nullptr);
            ++send->transmissions;
            send->due = now + kResendInterval;
            ++send;
        } else {
            links::SendReport report;
            report.id = send->id;
            report.to = send->to;
            report.outcome = links::SendOutcome::NoReceipt;
            givenUp.push_back(report);
            send = m_sends.erase(send);
        }
    }
    emit dueChanged();
    for (const links::SendReport& report : givenUp)
        emit sendReported(report);
}

} // namespace links::ipmsg
