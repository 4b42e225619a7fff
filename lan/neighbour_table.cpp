#include "lan/neighbour_table.h"

#include <array>
#include <cstring>
#include <functional>
#include <optional>

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The states in which the kernel has had an answer from the neighbour.
constexpr int kAnswered = NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE;

class NetlinkSocket
{
  public:
    NetlinkSocket() : fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        // The kernel answers a dump at once; this bounds a wait that should not happen.
        const timeval limit{1, 0};
        if (fd >= 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~NetlinkSocket()
    {
        if (fd >= 0)
            close(fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;

    const int fd;
};

struct Entry
{
    quint32 address = 0;
    quint32 confirmedTicksAgo = 0;
};

// One RTM_NEWNEIGH message of the dump: the entry when it is an answered IPv4 one on
// `interfaceIndex`.
std::optional<Entry> answeredEntry(const nlmsghdr* message, int interfaceIndex)
{
    if (message->nlmsg_type != RTM_NEWNEIGH || message->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
        return std::nullopt;
    const auto* neighbour = static_cast<const ndmsg*>(NLMSG_DATA(message));
    if (neighbour->ndm_family != AF_INET || neighbour->ndm_ifindex != interfaceIndex ||
        !(neighbour->ndm_state & kAnswered))
        return std::nullopt;
    bool hasAddress = false, hasCacheInfo = false;
    Entry entry;
    int length = int(message->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
    for (const rtattr* attribute = reinterpret_cast<const rtattr*>(
             reinterpret_cast<const char*>(neighbour) + NLMSG_ALIGN(sizeof(ndmsg)));
         RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        if (attribute->rta_type == NDA_DST && RTA_PAYLOAD(attribute) == sizeof(in_addr)) {
            in_addr address;
            std::memcpy(&address, RTA_DATA(attribute), sizeof address);
            entry.address = ntohl(address.s_addr);
            hasAddress = true;
        } else if (attribute->rta_type == NDA_CACHEINFO &&
                   RTA_PAYLOAD(attribute) >= sizeof(nda_cacheinfo)) {
            nda_cacheinfo cacheInfo;
            std::memcpy(&cacheInfo, RTA_DATA(attribute), sizeof cacheInfo);
            entry.confirmedTicksAgo = cacheInfo.ndm_confirmed;
            hasCacheInfo = true;
        }
    }
    if (!hasAddress || !hasCacheInfo)
        return std::nullopt;
    return entry;
}

// The answered IPv4 entries on `interfaceName` for which `keep` holds.
QList<quint32> answeredEntries(const QString& interfaceName,
                               const std::function<bool(const Entry&)>& keep)
{
    const int interfaceIndex = int(if_nametoindex(interfaceName.toLocal8Bit().constData()));
    NetlinkSocket netlink;
    if (interfaceIndex == 0 || netlink.fd < 0)
        return {};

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
    if (send(netlink.fd, &request, sizeof request, 0) != ssize_t(sizeof request))
        return {};

    QList<quint32> kept;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t size = recv(netlink.fd, buffer.data(), buffer.size(), 0);
        if (size <= 0)
            return kept;
        int left = int(size);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR)
                return kept;
            if (const std::optional<Entry> entry = answeredEntry(message, interfaceIndex)) {
                if (keep(*entry))
                    kept.append(entry->address);
            }
        }
    }
}

} // namespace

QList<quint32> neighboursConfirmedSince(const QString& interfaceName,
                                        std::chrono::steady_clock::time_point since)
{
    using namespace std::chrono;
    // The cache info gives ages in clock ticks, rounded down: an entry counts when it may be
    // younger than the time since `since`. One confirmed within a tick before it counts
    // too; demanding a tick to spare would drop answers that came just after `since`.
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const nanoseconds tick =
        duration_cast<nanoseconds>(seconds(1)) / (ticksPerSecond > 0 ? ticksPerSecond : 100);
    const nanoseconds elapsed = steady_clock::now() - since;
    return answeredEntries(interfaceName, [&](const Entry& entry) {
        return tick * qint64(entry.confirmedTicksAgo) <= elapsed;
    });
}

QList<quint32> answeredNeighbours(const QString& interfaceName)
{
    return answeredEntries(interfaceName, [](const Entry&) { return true; });
}

} // namespace platform
