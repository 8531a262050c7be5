// Line rates through the kernel's termios2 interface, which takes any rate as a number.
// Kept apart because <asm/termbits.h> cannot share a translation unit with <termios.h>.
#pragma once

#include <cstdint>

namespace ztty {

// Sets input and output rate to `rate` (BOTHER), the rest of the settings unchanged.
// Returns 0 or the errno of the failing call.
int SetAnySpeed(int fd, std::uint32_t rate);

// The output rate the kernel holds for the line, in bits per second. Returns 0 or errno.
int ReadSpeed(int fd, std::uint32_t* rate);

}  // namespace ztty
