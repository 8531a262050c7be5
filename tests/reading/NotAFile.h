// A name that opens something other than a regular file on this system.
#pragma once

#include <QString>

QString NotARegularFile();
