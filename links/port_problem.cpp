#include "links/port_problem.h"

#include "lan/port_holder.h"

#include <cerrno>

namespace links {

PortProblem portProblemOf(quint16 port, int error, bool tcp)
{
    PortProblem problem;
    problem.port = port;
    problem.error = error;
    problem.tcp = tcp;
    if (error == EADDRINUSE && port != 0) {
        const platform::PortHolder holder =
            tcp ? platform::tcpPortHolder(port) : platform::udpPortHolder(port);
        problem.holderFound = holder.found;
        problem.holderProgram = holder.program;
        problem.holderProcessId = holder.processId;
        problem.holderUser = holder.user;
    }
    return problem;
}

} // namespace links
