/*
 * Builds a new icon from two embedded images at each call.
 */
#include "app/program_icon.h"

QIcon programIcon()
{
    QIcon icon(QStringLiteral(":/icons/ombrel-32.png"));
    icon.addFile(QStringLiteral(":/icons/ombrel-128.png"));
    return icon;
}
