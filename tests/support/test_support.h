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
QString historyAddedBy(const History& history, const std::function<void()>& action);

} // namespace testing

// Network tests refuse to run where their traffic could reach a real network.
#define REQUIRE_OWN_NETWORK_NAMESPACE()                                                            \
    do {                                                                                           \
        if (!testing::inOwnNetworkNamespace())                                                     \
            QFAIL("refusing to touch the network outside a namespace made by tests/netns-run");    \
    } while (false)
