#pragma once

#include <QString>

class History;

// Writes the history's exact text to `fileName` in GB18030 with CR LF line ends, then
// reports the outcome in the history (after the text, so it is not part of the file).
void saveHistory(History& history, const QString& fileName);
