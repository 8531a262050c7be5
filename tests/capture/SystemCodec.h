// The system's own Windows-1251 decoding of a whole line, to hold the device-text table
// against: ICU's through Qt on Linux, code page 1251 on Windows.
#pragma once

#include <QString>
#include <string>

QString SystemWindows1251(const std::string& bytes);
