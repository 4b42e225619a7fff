#pragma once

#include <QString>

namespace platform {

// Marks the one running copy of the program for this user. The kernel drops the
// lock when the process ends, so a crash never leaves a stale mark behind.
struct InstanceLock
{
    int handle = -1;
    bool takenByAnotherCopy = false;
    bool held() const { return handle >= 0; }
};

// Takes the lock called `name`, in $XDG_RUNTIME_DIR or else in a private folder under
// the user's cache folder. When no lock file of the user's own can be had the result is
// neither held nor taken, and the program runs unguarded rather than not at all.
InstanceLock acquireInstanceLock(const QString& name);
void releaseInstanceLock(InstanceLock& lock);

} // namespace platform
