#pragma once

#include <QIcon>

// The program's own icon: the 32 x 32, 16-colour image and a larger rendering of it.
QIcon programIcon();
