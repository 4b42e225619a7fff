#pragma once

#include <QString>

namespace platform {

// The messenger-service sender is Samba's smbclient; without it on PATH the
// messenger send cannot work.
bool messengerServiceAvailable();

QString executablePath();

} // namespace platform
