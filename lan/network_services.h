#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// What the program needs of the host's network stack. Failures give "" or -1, never an
// exception. The plain functions block the caller until they have an answer (startup asks
// for the host's own name this way); lookUpAddress and ProbeSweep never block and answer
// through the event loop.
namespace platform {

QString getHostName();
// The user's full name as the system has it (the first field of the account's GECOS), else
// the login name.
QString getUserName();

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

// The dotted IPv4 `address` as a number in host byte order; nothing when it is not one.
std::optional<quint32> parseIPv4(const QString& address);

// Probing a whole range one address at a time would wait out every silent address in
// turn. A sweep starts the work for all its addresses at once: one echo request to each,
// and a name lookup for each reply as it comes in: the system resolver's reverse lookup,
// and where that knows no name, the computer's own answer by mDNS or NetBIOS
// (peer_names.h). A reply counts only when it came within `replyWindow` of its own
// request, as echoTest counts it. One that comes later, up to `lateReplyLimit` after the
// request (a dozing Wi-Fi station answers hundreds of milliseconds late), is reported
// apart, after `probed` said the address did not answer.
//
// Nothing blocks. From the event loop of the thread that made it, the sweep reports each
// address once with `probed` (answered or not, as soon as that is known) and each
// answering address once more with `named` ("" when nothing names it). Ending the sweep
// closes its socket and waits for nothing: lookups still running finish on their own and
// their answers are dropped.
class ProbeSweep : public QObject
{
    Q_OBJECT

  public:
    ProbeSweep(const QStringList& addresses, std::chrono::milliseconds replyWindow,
               std::chrono::milliseconds lateReplyLimit, QObject* parent = nullptr);
    ~ProbeSweep() override;

    // Starts the name lookup of one of the sweep's addresses whose computer showed itself
    // otherwise than by a timely reply; `named` follows. Once per address however often
    // asked, and never again for one that replied in time.
    void lookUpName(const QString& address);

    // False when no ICMP socket could be opened (neither an unprivileged one, as
    // net.ipv4.ping_group_range allows, nor a raw one): nothing will be reported.
    bool canProbe() const;

    struct Work;

  signals:
    void probed(const QString& address, bool answered);
    void answeredLate(const QString& address);
    void named(const QString& address, const QString& name);

  private:
    std::unique_ptr<Work> m_work;
};

// The program's port value is wider than a UDP port; sockets use its low 16 bits.
quint16 udpPortOf(qint32 portValue);

} // namespace platform
