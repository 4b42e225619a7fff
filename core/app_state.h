#pragma once

#include "session/instance_lock.h"

#include <QString>

// The process-wide values and flags, one instance per process (owned by the main window).
struct AppState
{
    QString hostName;
    QString subnetPrefix;
    qint32 listenPort = 0;
    qint32 scanLimit = 0;
    bool refreshInProgress = false;
    bool cancelRequested = false;
    platform::InstanceLock instanceAtom;
};
