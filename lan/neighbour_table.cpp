#include "lan/neighbour_table.h"

#include "lan/netlink.h"

#include <QFile>

#include <cstring>
#include <functional>
#include <optional>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

namespace platform {

namespace {

// The states in which the kernel has had an answer from the neighbour.
constexpr int kAnswered = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;

struct Entry
{
    quint32 address = 0;
    quint32 confirmedTicksAgo = 0;
    bool reachable = false;
};

std::chrono::nanoseconds clockTick()
{
    using namespace std::chrono;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    return duration_cast<nanoseconds>(seconds(1)) / (ticksPerSecond > 0 ? ticksPerSecond : 100);
}

// One IPv4 entry of the table as an RTM_NEWNEIGH message gives it.
struct TableEntry
{
    int interfaceIndex = 0;
    int state = 0;
    std::optional<quint32> address;
    std::optional<quint32> confirmedTicksAgo;
};

std::optional<TableEntry> tableEntryOf(const nlmsghdr* message)
{
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return std::nullopt;
    const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
    if (neighbour->ndm_family != AF_INET)
        return std::nullopt;
    TableEntry entry{neighbour->ndm_ifindex, neighbour->ndm_state, {}, {}};
    int length = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
             reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == NDA_DST && RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
            in_addr address;
            std::memcpy(&address, RTA_DATA(attribute), sizeof address);
            entry.address = ntohl(address.s_addr);
        } else if (attribute->rta_type == NDA_CACHEINFO &&
                   RTA_PAYLOAD(attribute) >= sizeof(nda_cacheinfo)) {
            nda_cacheinfo cacheInfo;
            std::memcpy(&cacheInfo, RTA_DATA(attribute), sizeof cacheInfo);
            entry.confirmedTicksAgo = cacheInfo.ndm_confirmed;
        }
    }
    return entry;
}

// One RTM_NEWNEIGH message of the dump: the entry when it is an answered IPv4 one on
// `interfaceIndex`.
std::optional<Entry> answeredEntry(const nlmsghdr* message, int interfaceIndex)
{
    const std::optional<TableEntry> entry = tableEntryOf(message);
    if (!entry || entry->interfaceIndex != interfaceIndex || !(entry->state & kAnswered) ||
        !entry->address || !entry->confirmedTicksAgo)
        return std::nullopt;
    return Entry{*entry->address, *entry->confirmedTicksAgo, bool(entry->state & NUD_REACHABLE)};
}

// Asks for the kernel's IPv4 neighbours on `interfaceIndex` (0: on every interface) and
// gives `take` each message of the answer.
void dumpNeighbours(int interfaceIndex, const std::function<void(const nlmsghdr*)>& take)
{
    struct
    {
        nlmsghdr header;
        ndmsg neighbour;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.neighbour.ndm_family = AF_INET;
    request.neighbour.ndm_ifindex = interfaceIndex;
    askRoutingNetlink(&request.header, take);
}

// Gives `take` each answered IPv4 entry on `interfaceName`.
void answeredEntries(const QString& interfaceName, const std::function<void(const Entry&)>& take)
{
    const int interfaceIndex = int(if_nametoindex(interfaceName.toLocal8Bit().constData()));
    if (interfaceIndex == 0)
        return;
    dumpNeighbours(interfaceIndex, [&](const nlmsghdr* message) {
        if (const std::optional<Entry> entry = answeredEntry(message, interfaceIndex))
            take(*entry);
    });
}

} // namespace

NeighbourState neighbourState(quint32 address)
{
    NeighbourState state = NeighbourState::Unknown;
    dumpNeighbours(0, [&](const nlmsghdr* message) {
        const std::optional<TableEntry> entry = tableEntryOf(message);
        if (!entry || entry->address != address)
            return;
        if (entry->state & NUD_INCOMPLETE)
            state = NeighbourState::Asking;
        else if (entry->state & kAnswered)
            state = NeighbourState::Answered;
        else if (entry->state & NUD_FAILED)
            state = NeighbourState::Failed;
    });
    return state;
}

QList<quint32> neighboursConfirmedSince(const QString& interfaceName,
                                        std::chrono::steady_clock::time_point since)
{
    // The cache info gives ages in clock ticks, rounded down: an entry counts when it may be
    // younger than the time since `since`. One confirmed within a tick before it counts
    // too; demanding a tick to spare would drop answers that came just after `since`.
    const std::chrono::nanoseconds tick = clockTick();
    const std::chrono::nanoseconds elapsed = std::chrono::steady_clock::now() - since;
    QList<quint32> confirmed;
    answeredEntries(interfaceName, [&](const Entry& entry) {
        if (tick * qint64(entry.confirmedTicksAgo) <= elapsed)
            confirmed.append(entry.address);
    });
    return confirmed;
}

QList<Neighbour> answeredNeighbours(const QString& interfaceName)
{
    const std::chrono::nanoseconds tick = clockTick();
    QList<Neighbour> neighbours;
    answeredEntries(interfaceName, [&](const Entry& entry) {
        neighbours.append({entry.address, entry.reachable, tick * qint64(entry.confirmedTicksAgo)});
    });
    return neighbours;
}

std::chrono::milliseconds neighbourVerdictTime(const QString& interfaceName)
{
    const auto setting = [&](const char* name, long fallback) {
        QFile file(QStringLiteral("/proc/sys/net/ipv4/neigh/%1/%2")
                       .arg(interfaceName, QLatin1String(name)));
        bool ok = false;
        const long value =
            file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLong(&ok) : 0;
        return ok && value >= 0 ? value : fallback;
    };
    const long delay = setting("delay_first_probe_time", 5);
    const long questions = setting("ucast_solicit", 3) + setting("mcast_resolicit", 0);
    const long interval = setting("retrans_time_ms", 1000);
    return std::chrono::seconds(delay) + std::chrono::milliseconds(questions * interval);
}

} // namespace platform
