/*
 * Sends one request over a netlink socket of its own and hands the reply messages to the callback
 * on the calling thread, before the socket is closed.
 */
#include "lan/netlink.h"

#include <array>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

bool askRoutingNetlink(const nlmsghdr* request, const std::function<void(const nlmsghdr*)>& take)
{
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    // The kernel answers at once; this bounds a wait that should not happen.
    const timeval limit{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (send(fd, request, request->nlmsg_len, 0) != ssize_t(request->nlmsg_len)) {
        close(fd);
        return false;
    }
    const bool dump = request->nlmsg_flags & NLM_F_DUMP;
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    for (bool done = false; !done;) {
        const ssize_t size = recv(fd, buffer.data(), buffer.size(), 0);
        // A timeout or error here ends the reading, yet the result stays true: the caller keeps
        // whatever messages came before.
        if (size <= 0)
            break;
        int left = int(size);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(message, left); message = NLMSG_NEXT(message, left)) {
            if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            // The message lies in the buffer, which the next recv overwrites, so the callback must
            // copy what it wants to keep.
            take(message);
        }
        // A request for one object is answered by one message.
        done = done || !dump;
    }
    close(fd);
    return true;
}

} // namespace platform
