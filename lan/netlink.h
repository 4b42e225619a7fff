#pragma once

#include <functional>

struct nlmsghdr;

// Requests to the kernel's routing netlink (NETLINK_ROUTE), which answers at once and
// needs no privileges for reading.
namespace platform {

// Sends `request` (a complete message: header and body, `request->nlmsg_len` bytes long)
// and gives `take` each message of the answer until the kernel says it is done. False when
// the socket could not be made or the request not sent.
bool askRoutingNetlink(const nlmsghdr* request, const std::function<void(const nlmsghdr*)>& take);

} // namespace platform
