#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <memory>

// What the program needs of the host's network stack. Every call blocks the
// caller until it has an answer; failures give "" or -1, never an exception.
namespace platform {

QString getHostName();

// IPv4 address of `hostName` in dotted decimal, or "" when it cannot be resolved.
QString hostToAddress(const QString& hostName);
// The same without blocking: `done` gets the answer from the event loop of the calling
// thread, unless `context` is gone by then.
void lookUpAddress(const QString& hostName, QObject* context,
                   std::function<void(const QString& address)> done);

// Name of the host at the dotted IPv4 `address`, or "" when it has none.
QString addressToHost(const QString& address);

// ICMP echo: -1 when `address` does not answer within `timeoutMs` or cannot be
// probed, otherwise the round trip in milliseconds.
int echoTest(const QString& address, int timeoutMs);

// Probing a whole range one address at a time would wait out every silent address in
// turn. A sweep starts the work for all its addresses at once: one echo request to each,
// and a name lookup for each reply as it comes in: the system resolver's reverse lookup,
// and where that knows no name, the computer's own answer by mDNS or NetBIOS
// (peer_names.h). Its echoTest gives the answer the free function would give on its own:
// a reply counts only when it came within the time-out of its own request. Asked about an
// address outside the sweep, they do the work there and then. While addressToHost waits
// for a name it lets the thread's other events run. Ending the sweep closes its socket and
// waits for nothing: lookups still running finish on their own and their answers are
// dropped. The thread that made it owns it, and runs an event loop.
class ProbeSweep
{
  public:
    explicit ProbeSweep(const QStringList& addresses);
    ~ProbeSweep();
    ProbeSweep(const ProbeSweep&) = delete;
    ProbeSweep& operator=(const ProbeSweep&) = delete;

    int echoTest(const QString& address, int timeoutMs);
    // `stopWaiting`, asked whenever an event was handled during the wait, ends the wait
    // early with "" (a cancelled scan leaves at once).
    QString addressToHost(const QString& address, const std::function<bool()>& stopWaiting = {});
    // False when no ICMP socket could be opened (neither an unprivileged one, as
    // net.ipv4.ping_group_range allows, nor a raw one): every probe would go unanswered.
    bool canProbe() const;

    struct Work;

  private:
    std::unique_ptr<Work> m_work;
};

// IPv4 address of the interface that carries the default route, else of the
// first interface that is up and not loopback; "" when there is none.
QString primaryInterfaceAddress();

bool isLoopbackAddress(const QString& address);

// The program's port value is wider than a UDP port; sockets use its low 16 bits.
quint16 udpPortOf(qint32 portValue);

} // namespace platform
