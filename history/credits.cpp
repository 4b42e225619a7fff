/*
 * Holds the program's title, author and web address as fixed strings and joins the last two around
 * a date.
 */
#include "history/credits.h"

namespace credits {

QString programTitle()
{
    return QStringLiteral("局域网即时通信(OMBREL)v0.1");
}

QString authorName()
{
    return QStringLiteral("Ombrel开发组");
}

QString webAddress()
{
    return QStringLiteral("https://ombrel.example.org");
}

QString creditsText()
{
    return authorName() + QStringLiteral(" 2026年12月 ") + webAddress();
}

} // namespace credits
