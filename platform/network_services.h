#pragma once

#include <QString>
#include <QtGlobal>

// What the program needs of the host's network stack. Every call blocks the
// caller until it has an answer; failures give "" or -1, never an exception.
namespace platform {

QString getHostName();

// IPv4 address of `hostName` in dotted decimal, or "" when it cannot be resolved.
QString hostToAddress(const QString& hostName);

// Name of the host at the dotted IPv4 `address`, or "" when it has none.
QString addressToHost(const QString& address);

// ICMP echo: -1 when `address` does not answer within `timeoutMs` or cannot be
// probed, otherwise the round trip in milliseconds.
int echoTest(const QString& address, int timeoutMs);

// IPv4 address of the interface that carries the default route, else of the
// first interface that is up and not loopback; "" when there is none.
QString primaryInterfaceAddress();

bool isLoopbackAddress(const QString& address);

// The program's port value is wider than a UDP port; sockets use its low 16 bits.
quint16 udpPortOf(qint32 portValue);

} // namespace platform
