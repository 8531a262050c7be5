/*
 * Sets a line's rate by plain number and reads back the rate the driver really took, which may
 * differ.
 */
#include "TtySpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace ztty {

int SetAnySpeed(int fd, std::uint32_t rate) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
  // Old code bits left in either the output or the input field would mix with BOTHER and select
  // another rate.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = rate;
  settings.c_ospeed = rate;
  return ioctl(fd, TCSETS2, &settings) == 0 ? 0 : errno;
}

int ReadSpeed(int fd, std::uint32_t* rate) {
  termios2 settings{};
  // On failure *rate stays untouched.
  if (ioctl(fd, TCGETS2, &settings) != 0) return errno;
  *rate = settings.c_ospeed;
  return 0;
}

}  // namespace ztty
