#pragma once

#include "session/instance_lock.h"

#include <QString>

// The process-wide values and flags, one instance per process, owned by the core; the lock
// in `instanceAtom` is released when the core goes.
struct AppState
{
    QString hostName;
    QString subnetPrefix;
    qint32 listenPort = 0;
    qint32 scanLimit = 0; // how many addresses a refresh probes: the LAN's, up to a /22
    bool refreshInProgress = false;
    bool cancelRequested = false;
    platform::InstanceLock instanceAtom;
};
