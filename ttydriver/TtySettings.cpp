// The link settings of an open port: rate, character format, flow control, latency, RTS.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "TtyPort.h"
#include "TtySpeed.h"

namespace ztty {

namespace {

struct TStandardSpeed {
  Dword Rate;
  speed_t Constant;
};

constexpr TStandardSpeed kStandardSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A driver that cannot make a rate takes another one in its place and says so in the
// settings it reports; more than this far off, the rate counts as refused.
constexpr Dword kRateTolerancePercent = 3;

bool Near(Dword want, Dword got) {
  const Dword diff = want > got ? want - got : got - want;
  return static_cast<unsigned long long>(diff) * 100 <=
         static_cast<unsigned long long>(want) * kRateTolerancePercent;
}

}  // namespace

template <typename F>
Status TTtyPort::ChangeSettings(F&& change) {
  if (const Status status = Check(); status != ftapi::kOk) return status;
  std::lock_guard lock(FSettingsMutex);
  termios settings{};
  if (tcgetattr(FFd, &settings) != 0) return Failed(errno);
  if (const Status status = change(settings); status != ftapi::kOk) return status;
  return tcsetattr(FFd, TCSANOW, &settings) == 0 ? ftapi::kOk : Failed(errno);
}

Status TTtyPort::SetBaudRate(Dword rate) {
  if (rate == 0) return ftapi::kInvalidBaudRate;
  if (const Status status = Check(); status != ftapi::kOk) return status;
  std::lock_guard lock(FSettingsMutex);
  int error = 0;
  const TStandardSpeed* standard = nullptr;
  for (const TStandardSpeed& s : kStandardSpeeds)
    if (s.Rate == rate) standard = &s;
  if (standard != nullptr) {
    termios settings{};
    if (tcgetattr(FFd, &settings) != 0) return Failed(errno);
    cfsetspeed(&settings, standard->Constant);
    // cfsetspeed leaves the separate input rate alone; one set through termios2 before
    // would stay behind. Without it the input follows the output.
    settings.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
    if (tcsetattr(FFd, TCSANOW, &settings) != 0) error = errno;
  } else {
    error = SetAnySpeed(FFd, rate);
  }
  if (error == EINVAL) return ftapi::kInvalidBaudRate;
  if (error != 0) return Failed(error);
  Dword actual = 0;
  if (ReadSpeed(FFd, &actual) == 0 && !Near(rate, actual)) return ftapi::kInvalidBaudRate;
  return ftapi::kOk;
}

Status TTtyPort::SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                        std::uint8_t parity) {
  tcflag_t size = 0;
  if (wordLength == ftapi::kBits8) {
    size = CS8;
  } else if (wordLength == ftapi::kBits7) {
    size = CS7;
  } else {
    return ftapi::kInvalidParameter;
  }
  if (stopBits != ftapi::kStopBits1 && stopBits != ftapi::kStopBits2)
    return ftapi::kInvalidParameter;
  tcflag_t parityBits = 0;
  switch (parity) {
    case ftapi::kParityNone:
      parityBits = 0;
      break;
    case ftapi::kParityOdd:
      parityBits = PARENB | PARODD;
      break;
    case ftapi::kParityEven:
      parityBits = PARENB;
      break;
    case ftapi::kParityMark:
      parityBits = PARENB | PARODD | CMSPAR;
      break;
    case ftapi::kParitySpace:
      parityBits = PARENB | CMSPAR;
      break;
    default:
      return ftapi::kInvalidParameter;
  }
  return ChangeSettings([&](termios& settings) {
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
    settings.c_cflag |= size | parityBits | (stopBits == ftapi::kStopBits2 ? CSTOPB : 0);
    return ftapi::kOk;
  });
}

// DTR/DSR handshaking has no termios setting (the kernel's tty knows RTS/CTS only), so
// it is refused as not supported rather than silently left off.
Status TTtyPort::SetFlowControl(std::uint16_t flowControl, std::uint8_t xon, std::uint8_t xoff) {
  if (flowControl == ftapi::kFlowDtrDsr) return ftapi::kNotSupported;
  if (flowControl != ftapi::kFlowNone && flowControl != ftapi::kFlowRtsCts &&
      flowControl != ftapi::kFlowXonXoff)
    return ftapi::kInvalidParameter;
  return ChangeSettings([&](termios& settings) {
    settings.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (flowControl == ftapi::kFlowRtsCts) settings.c_cflag |= CRTSCTS;
    if (flowControl == ftapi::kFlowXonXoff) {
      settings.c_iflag |= IXON | IXOFF;
      settings.c_cc[VSTART] = static_cast<cc_t>(xon);
      settings.c_cc[VSTOP] = static_cast<cc_t>(xoff);
    }
    return ftapi::kOk;
  });
}

// The latency is a hint for speed, not a condition for working: the kernel's attribute
// where we may write it, else the low-latency flag (the serial driver then uses its
// shortest latency), and where neither exists (a pseudo-terminal, a driver without the
// flag) the call still succeeds, since refusing it would lose a working device.
Status TTtyPort::SetLatencyTimer(std::uint8_t milliseconds) {
  if (milliseconds == 0) return ftapi::kInvalidParameter;
  if (const Status status = Check(); status != ftapi::kOk) return status;
  if (!FDevice.LatencyPath.empty()) {
    const int attribute = ::open(FDevice.LatencyPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (attribute >= 0) {
      char text[8];
      const int length = std::snprintf(text, sizeof text, "%u", unsigned{milliseconds});
      const bool written = ::write(attribute, text, static_cast<std::size_t>(length)) == length;
      ::close(attribute);
      if (written) return ftapi::kOk;
    }
  }
  std::lock_guard lock(FSettingsMutex);
  serial_struct serial{};
  if (ioctl(FFd, TIOCGSERIAL, &serial) == 0) {
    if (milliseconds < 16) {
      serial.flags |= ASYNC_LOW_LATENCY;
    } else {
      serial.flags &= ~ASYNC_LOW_LATENCY;
    }
    (void)ioctl(FFd, TIOCSSERIAL, &serial);
  }
  return ftapi::kOk;
}

Status TTtyPort::SetRts() {
  if (const Status status = Check(); status != ftapi::kOk) return status;
  int bits = TIOCM_RTS;
  if (ioctl(FFd, TIOCMBIS, &bits) == 0) return ftapi::kOk;
  // A line without modem control (a pseudo-terminal) has no RTS to raise.
  return errno == ENOTTY || errno == EINVAL ? ftapi::kNotSupported : Failed(errno);
}

}  // namespace ztty
