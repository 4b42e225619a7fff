#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// The two answers the program reads from mDNS responders: a PTR record (the name of an
// address) and an A record (the address of a name). Names there are UTF-8, as avahi
// publishes a host name like "财务部的电脑": c-ares 1.18 rejects such names in its record
// parsers, so the records are walked here. c-ares still expands every name (compression
// pointers, bounds, loops); this reads the fixed fields around them, checking each length
// against the bytes that are there, and turns c-ares' escaped text back into the
// label bytes. A label that is not valid UTF-8, or holds a control character, reads with
// U+FFFD in place of the bad bytes.
//
// A response counts only when it carries the transaction id asked with, is a response,
// and repeats the question asked about (names compared case-insensitively).
namespace platform::dns {

// The name in the first PTR record for `question` (e.g. "4.3.2.1.in-addr.arpa").
std::optional<QString> readPtrAnswer(QByteArrayView response, quint16 id, const QString& question);

// The first A record for `name`, as an IPv4 address in host byte order.
std::optional<quint32> readAAnswer(QByteArrayView response, quint16 id, const QString& name);

// A name as c-ares' ares_expand_name writes it ("\\232\\180.local", "a\\.b.local") in
// readable form; nothing when the escapes are malformed.
std::optional<QString> unescapeName(QByteArrayView escaped);

} // namespace platform::dns
