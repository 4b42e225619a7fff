#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// The two NetBIOS name service messages the program asks Windows computers and Samba's
// nmbd (UDP port 137): a node status request, whose answer lists a computer's names,
// and a broadcast name query, whose answer gives the address of a name.
//
// The answers come from anyone on the LAN, so they are read with strict bounds: every
// count and length is checked against the bytes that are there, and an answer that does
// not fit, is not a positive answer, or carries another transaction id gives nothing.
// Names travel in the computer's OEM code page; the program's wire encoding (GB18030,
// a superset of the Chinese code page 936) is used both ways.
namespace platform::netbios {

inline constexpr quint16 kNameServicePort = 137;

// Asks for the table of all names of the computer it is sent to.
QByteArray nodeStatusRequest(quint16 transactionId);

// A broadcast query for the workstation name `name` (suffix 0x00), case-insensitive as
// NetBIOS names are. Nothing when `name` cannot be a NetBIOS name: empty, holding a dot
// or a control character, or longer than 15 bytes when encoded.
std::optional<QByteArray> nameQueryRequest(const QString& name, quint16 transactionId);

// From an answer to nodeStatusRequest(transactionId): the computer's workstation name,
// the first unique (not group) name with suffix 0x00 that is neither in conflict nor
// being released, with its padding spaces trimmed.
std::optional<QString> parseNodeStatusWorkstationName(QByteArrayView answer, quint16 transactionId);

// From an answer to nameQueryRequest(name, transactionId): the IPv4 address (dotted) of
// the first unique entry for exactly that name. Group names belong to no one computer.
std::optional<QString> parseNameQueryAddress(QByteArrayView answer, quint16 transactionId,
                                             const QString& name);

} // namespace platform::netbios
