/*
 * Turns bursts of kernel notices about links, IPv4 addresses and routes into one signal. Once
 * start has subscribed a non-blocking socket, its notifier calls readMessages from the event loop,
 * and each batch read restarts a single-shot timer whose timeout emits changed.
 */
#include "lan/network_watch.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

NetworkWatch::NetworkWatch(QObject* parent) : QObject(parent)
{
    m_settled.setSingleShot(true);
    m_settled.setInterval(kSettleTime);
    connect(&m_settled, &QTimer::timeout, this, &NetworkWatch::changed);
}

NetworkWatch::~NetworkWatch()
{
    // Deleted before the close, because as a child object it would otherwise outlive the
    // descriptor it watches.
    delete m_readable;
    if (m_socket >= 0)
        close(m_socket);
}

bool NetworkWatch::start()
{
    if (m_socket >= 0)
        return true;
    m_socket = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_socket < 0)
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK;
    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        close(m_socket);
        // Lets a later start try again and keeps the destructor from closing the descriptor twice.
        m_socket = -1;
        return false;
    }
    m_readable = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &NetworkWatch::readMessages);
    return true;
}

void NetworkWatch::readMessages()
{
    // What changed is read afresh once the change is over; the messages only say when.
    alignas(nlmsghdr) std::array<char, 16384> buffer;
    bool any = false;
    for (;;) {
        const ssize_t size = recv(m_socket, buffer.data(), buffer.size(), 0);
        // ENOBUFS: more came than the socket holds; that too is a change.
        if (size < 0 && errno == ENOBUFS) {
            any = true;
            continue;
        }
        if (size <= 0)
            break;
        any = true;
    }
    // Starting a running timer begins its interval anew, so the signal waits for a pause of
    // kSettleTime.
    if (any)
        m_settled.start();
}

} // namespace platform
