#pragma once

#include <QString>

#include <functional>

class Core;
class History;

namespace testing {

// True inside a network namespace other than the machine's own (the one of pid 1).
bool inOwnNetworkNamespace();

// A core that has run its startup, as the program starts it. Fails the test when the
// startup refused to run.
void startCore(Core& core);

// Runs `action` and gives what it added to the end of `history`.
QString historyAddedBy(History& history, const std::function<void()>& action);

// Longer than any send takes: the messenger send's time limit and a lookup before it.
inline constexpr int kLongestSendMs = 30000;
// Runs `send`, a call of one of the core's sends, waits until that send has ended, and
// gives what it added to the end of the history.
QString historyAddedBySend(Core& core, const std::function<void()>& send);

// This process's UDP socket bound to `port`, or -1.
int udpSocketOfPort(quint16 port);
// Puts /dev/null in place of this process's UDP socket bound to `port`, as if the socket
// had gone from under its owner. False when no such socket is open.
bool replaceUdpSocketOfPort(quint16 port);

// The memory the kernel could give this process without swapping (MemAvailable), in MiB.
qint64 availableMemoryMiB();

} // namespace testing

// A case that must hold texts of a GiB or more is skipped, saying so, where the machine
// has not that much to spare, rather than pushing it into swapping or the OOM killer.
#define REQUIRE_AVAILABLE_MEMORY_MIB(needed)                                                       \
    do {                                                                                           \
        if (const qint64 available = testing::availableMemoryMiB(); available < (needed))          \
            QSKIP(qPrintable(QStringLiteral("needs %1 MiB of available memory, has %2 MiB")        \
                                 .arg(needed)                                                      \
                                 .arg(available)));                                                \
    } while (false)

// Network tests refuse to run where their traffic could reach a real network.
#define REQUIRE_OWN_NETWORK_NAMESPACE()                                                            \
    do {                                                                                           \
        if (!testing::inOwnNetworkNamespace())                                                     \
            QFAIL("refusing to touch the network outside a namespace made by tests/netns-run");    \
    } while (false)
