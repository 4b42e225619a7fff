#include "session/font_configuration.h"

#include <fontconfig/fontconfig.h>

#include <thread>

namespace platform {

void startReadingFontConfiguration()
{
    // Fontconfig keeps one configuration for the process and takes the first one built.
    std::thread([] { FcInit(); }).detach();
}

} // namespace platform
