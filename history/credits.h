#pragma once

#include <QString>

// Who made the program; shown in the title, the banners and the about window.
namespace credits {

QString programTitle(); // "局域网即时通信(OMBREL)v0.1"
QString authorName();
QString webAddress();
QString creditsText(); // author, date and web address on one line

} // namespace credits
