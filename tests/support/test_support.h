#pragma once

#include <QString>

class MainWindow;
class QAbstractButton;

namespace testing {

// True inside a network namespace other than the machine's own (the one of pid 1).
bool inOwnNetworkNamespace();

// A main window that has run its startup sequence, as the program shows it.
// Fails the test when the startup refused to run.
void startWindow(MainWindow& window);

// Clicks `button` and gives what its handler added to the end of the window's history.
QString historyAddedByClick(MainWindow& window, QAbstractButton* button);

} // namespace testing

// Network tests refuse to run where their traffic could reach a real network.
#define REQUIRE_OWN_NETWORK_NAMESPACE()                                                            \
    do {                                                                                           \
        if (!testing::inOwnNetworkNamespace())                                                     \
            QFAIL("refusing to touch the network outside a namespace made by tests/netns-run");    \
    } while (false)
