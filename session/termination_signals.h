#pragma once

class QCoreApplication;

namespace platform {

// From now on SIGTERM, SIGINT and SIGHUP (the session ending, Ctrl+C, the terminal closing)
// end `app`'s event loop, as the program's own exit does, so that its way out runs: the
// exit announced to IP Messenger peers, the history's file closed, the lock released. The
// event loop returns `status`.
void quitOnTerminationSignals(QCoreApplication& app, int status = 0);

} // namespace platform
