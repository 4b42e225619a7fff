#pragma once

#include <QString>

namespace platform {

// Who holds a local UDP or TCP port, as far as this user may see: the kernel lists every socket's
// owning user, but the process only where its descriptors can be read (the user's own, or
// every one for root).
struct PortHolder
{
    bool found = false;   // some socket of this network namespace is bound to the port
    QString user;         // its owner's login name
    qint64 processId = 0; // 0 when the process cannot be seen
    QString program;      // the process's command name
};

PortHolder udpPortHolder(quint16 port);
// The same for the TCP port a program listens on.
PortHolder tcpPortHolder(quint16 port);

} // namespace platform
