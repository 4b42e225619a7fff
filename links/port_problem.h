#pragma once

#include "links/message.h"

namespace links {

// What a link tells when it cannot open `port` (0: one the system picks) for the bind's
// `error` (errno), a UDP port or a TCP one: for a port in use, which program holds it, as far as this user may see.
PortProblem portProblemOf(quint16 port, int error, bool tcp = false);

} // namespace links
