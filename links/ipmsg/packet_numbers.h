#pragma once

#include "links/clock.h"

#include <QString>

namespace links::ipmsg {

// The numbers of the packets this user sends, for every program of this user at once (the
// window and the command line). Peers take a number as a message's identity: iptux confirms a
// number at or below the highest it has seen from an address, and drops the message. So a
// number is the clock's second (peers keep 32 bits of it: iptux answers 2^32 + 5 with 5),
// raised past every number given before, which a file keeps across runs and between the
// programs, read and raised under a lock.
class PacketNumbers
{
  public:
    // `path`: the file that keeps the highest number given (made where missing).
    PacketNumbers(const links::Clock& clock, QString path);

    // The next number: the clock's second since 1970, or one above the last number given
    // where that is higher. Without the file (a disk that refuses it) the numbers still rise
    // within this program.
    quint32 next();

    // Where the program keeps the file: the user's state folder.
    static QString defaultPath();

  private:
    const links::Clock& m_clock;
    const QString m_path;
    quint32 m_last = 0;
};

} // namespace links::ipmsg
