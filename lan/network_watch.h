#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

// Tells when this computer's network may have changed: the kernel's word (routing netlink,
// RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_LINK) that an IPv4 address came or went,
// a route changed, or an interface went up or down. One change is several such messages
// (a DHCP client removes the old address, adds the new one, then its routes): `changed`
// comes once they have stopped for kSettleTime. Nothing blocks; the messages are read as
// the event loop finds them.
namespace platform {

class NetworkWatch : public QObject
{
    Q_OBJECT

  public:
    // A DHCP client's steps of one change follow each other within milliseconds (a move to
    // another subnet by three commands: 3.7 ms median, 16 ms at most from the first
    // message to the last, printed by bench/network_change.py); a quarter of a second
    // holds every one of them and is no wait a user notices.
    static constexpr std::chrono::milliseconds kSettleTime{250};

    explicit NetworkWatch(QObject* parent = nullptr);
    ~NetworkWatch() override;

    // Starts listening; false when the kernel's messages cannot be had.
    bool start();

  signals:
    void changed();

  private:
    void readMessages();

    int m_socket = -1;
    QSocketNotifier* m_readable = nullptr;
    QTimer m_settled;
};

} // namespace platform
