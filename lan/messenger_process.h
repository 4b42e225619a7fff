#pragma once

#include <QString>

#include <functional>

class QObject;

// The messenger service's sender: Samba's smbclient, which delivers a WinPopup message to
// a Windows messenger service or to a Samba server with a "message command".
namespace platform {

// The messenger-service sender is Samba's smbclient; without it on PATH the
// messenger send cannot work.
bool messengerServiceAvailable();

enum class MessengerFit {
    Fits,
    UnsupportedCharacter, // outside the service's code page (CP936)
    TooLong,              // smbclient would cut it
};

// Whether `message` reaches a receiver whole. Line breaks are the caller's business.
MessengerFit messengerMessageFit(const QString& message);

struct MessengerRun
{
    bool started = false;
    bool exitedNormally = false; // false: killed at the time limit, or crashed
    bool timedOut = false;       // killed at the time limit
    int exitCode = -1;
    QString output; // standard output and standard error
};

// Why a send that was not delivered failed, read from smbclient's run.
enum class MessengerFailure {
    NotInstalled,       // smbclient could not be started
    TimedOut,           // the receiver took the connection and never answered
    ConnectionRefused,  // nothing listens on the file-sharing ports
    Unreachable,        // no route to the address, or no answer to ARP
    NameNotFound,       // smbclient's own name lookup found nothing
    NoMessengerService, // the receiver refuses messages
    NoSmb1,             // the receiver hangs up: it speaks no SMB1
    Other,
};

MessengerFailure messengerFailureOf(const MessengerRun& run);

using MessengerRunEnded = std::function<void(const MessengerRun& run)>;

// Starts smbclient with an argument list (no shell), the message on its standard input,
// and returns at once. `done` gets the run from the calling thread's event loop (never from
// inside the call) when smbclient has ended, could not start, or was killed at the time
// limit of some seconds. `context` owns the run: destroying it kills smbclient and `done`
// is never called. `address` may be "", then smbclient finds `target` by its own NetBIOS
// lookup.
void runMessengerSend(const QString& target, const QString& address, const QString& message,
                      QObject* context, MessengerRunEnded done);

} // namespace platform
