// The system's side of the driver binding: finding and loading the library, looking up a
// symbol, releasing it. Only DriverBinding.cpp uses these.
#pragma once

#include <string>

namespace driverlib {

// The library beside the program first, then the system's own (see LoadDriver). Null when
// neither loads.
void* Open(const std::string& programDir);
void* Symbol(void* library, const char* name);
void Close(void* library);

}  // namespace driverlib
