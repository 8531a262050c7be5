// The 17 driver entry points over the kernel's serial driver, and the handles they take.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "FtDriverApi.h"
#include "TtyEnumerate.h"
#include "TtyPort.h"

using namespace ztty;

namespace {

// Open ports by handle. A handle is a number from a counter, never reused, so a stale
// handle finds nothing; each call holds its port while it works, so a close on another
// thread never frees a port under a waiting read.
class TRegistry {
 public:
  // Takes a share in an open port and returns its key as the handle. The handle is a number in
  // pointer form and must not be dereferenced.
  ftapi::Handle Add(std::shared_ptr<TTtyPort> port) {
    std::lock_guard lock(FMutex);
    const std::uintptr_t key = FNext++;
    FPorts.emplace(key, std::move(port));
    return reinterpret_cast<ftapi::Handle>(key);
  }

  // Returns a copy of the shared pointer, made under the lock, so the port stays alive for the
  // caller even if Remove drops the registry's share right afterwards. Null for an unknown or
  // closed handle.
  std::shared_ptr<TTtyPort> Find(ftapi::Handle handle) {
    std::lock_guard lock(FMutex);
    const auto it = FPorts.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == FPorts.end() ? nullptr : it->second;
  }

  // Looks up and erases under one lock, so of two threads closing the same handle only one gets
  // the port; the other gets null.
  std::shared_ptr<TTtyPort> Remove(ftapi::Handle handle) {
    std::lock_guard lock(FMutex);
    const auto it = FPorts.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == FPorts.end()) return nullptr;
    auto port = std::move(it->second);
    FPorts.erase(it);
    return port;
  }

 private:
  std::mutex FMutex;
  std::map<std::uintptr_t, std::shared_ptr<TTtyPort>> FPorts;
  // Starts at 1 so that the first handle is not a null pointer.
  std::uintptr_t FNext = 1;
};

// Never destroyed: a thread still inside a call while the process exits must not meet a
// destroyed registry.
TRegistry& Registry() {
  static auto* registry = new TRegistry;
  return *registry;
}

// Runs `body` on the port behind a handle, or returns kInvalidHandle without calling it. The
// registry's lock is held only during Find, so a long read on one port doesn't hold up calls on
// other ports, nor a close of the same one. The lock does not serialize two calls on one port.
template <typename F>
ftapi::Status OnPort(ftapi::Handle handle, F&& body) {
  const std::shared_ptr<TTtyPort> port = Registry().Find(handle);
  if (!port) return ftapi::kInvalidHandle;
  return body(*port);
}

// The bridge's base clock: the rate is this over the divisor.
constexpr ftapi::Dword kDivisorClock = 3000000;

// Cuts the text to what fits and always ends it with a null. `size` counts the terminator and must
// be at least 1, since size - 1 would wrap at zero. With size 4, "abcdef" is written as "abc" and
// the null.
void CopyText(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Which text a listing asks for: serial, description, or neither (0).
ftapi::Dword ListedText(ftapi::Dword flags) {
  // Asking for both texts at once matches neither comparison and gives 0 too, which FT_ListDevices
  // refuses.
  const ftapi::Dword what = flags & (ftapi::kBySerialNumber | ftapi::kByDescription);
  return what == ftapi::kBySerialNumber || what == ftapi::kByDescription ? what : 0;
}

// The buffer's length isn't passed in, so `out` must have room for kSerialSize or kDescriptionSize
// characters. Any `what` other than the serial flag is taken as the description, so callers rule
// out 0 first.
void CopyListed(char* out, ftapi::Dword what, const TTtyDevice& device) {
  if (what == ftapi::kBySerialNumber) {
    CopyText(out, ftapi::kSerialSize, device.Serial);
  } else {
    CopyText(out, ftapi::kDescriptionSize, device.Description);
  }
}

}  // namespace

// Tries three forms in turn: the count, one device by index, then all devices; a call that fits
// none gets kInvalidParameter. The meaning of arg1 and arg2 changes with the form. The ttys are
// enumerated anew on each call, so an index is good only as long as the set of attached devices
// stays the same.
FTAPI_EXPORT ftapi::Status FT_ListDevices(void* arg1, void* arg2, ftapi::Dword flags) {
  if ((flags & ftapi::kListNumberOnly) != 0) {
    if (arg1 == nullptr) return ftapi::kInvalidParameter;
    *static_cast<ftapi::Dword*>(arg1) = static_cast<ftapi::Dword>(EnumerateTtys().size());
    return ftapi::kOk;
  }
  const ftapi::Dword what = ListedText(flags);
  if ((flags & ftapi::kListByIndex) != 0 && arg2 != nullptr && what != 0) {
    // Here arg1 is the index itself, carried in the pointer's value.
    const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg1));
    const auto devices = EnumerateTtys();
    if (index >= devices.size()) return ftapi::kDeviceNotFound;
    CopyListed(static_cast<char*>(arg2), what, devices[index]);
    return ftapi::kOk;
  }
  if ((flags & ftapi::kListAll) != 0 && arg1 != nullptr && arg2 != nullptr && what != 0) {
    // arg1: a null-terminated array of buffers; arg2: the count filled.
    auto** buffers = static_cast<char**>(arg1);
    std::uint32_t n = 0;
    for (const TTtyDevice& device : EnumerateTtys()) {
      // The null entry is what bounds the writes: with two buffers and three devices the loop
      // stops at n = 2, and 2 is reported. Without it, the loop would read past the caller's
      // array.
      if (buffers[n] == nullptr) break;
      CopyListed(buffers[n], what, device);
      ++n;
    }
    *static_cast<ftapi::Dword*>(arg2) = n;
    return ftapi::kOk;
  }
  return ftapi::kInvalidParameter;
}

// The number is a position in the same sorted list that FT_ListDevices indexes, enumerated again
// here.
FTAPI_EXPORT ftapi::Status FT_Open(int deviceNumber, ftapi::Handle* handle) {
  if (handle == nullptr) return ftapi::kInvalidParameter;
  const auto devices = EnumerateTtys();
  if (deviceNumber < 0 || static_cast<std::size_t>(deviceNumber) >= devices.size())
    return ftapi::kDeviceNotFound;
  std::shared_ptr<TTtyPort> port;
  const ftapi::Status status =
      TTtyPort::Open(devices[static_cast<std::size_t>(deviceNumber)], port);
  // On failure nothing has been registered and the caller's handle is left as it was.
  if (status != ftapi::kOk) return status;
  *handle = Registry().Add(std::move(port));
  return ftapi::kOk;
}

FTAPI_EXPORT ftapi::Status FT_Close(ftapi::Handle handle) {
  // Taken out of the registry before the shutdown, so calls that start from now on get
  // kInvalidHandle. A call already running holds its own share, and the port is freed when the
  // last share goes.
  const std::shared_ptr<TTtyPort> port = Registry().Remove(handle);
  if (!port) return ftapi::kInvalidHandle;
  port->Shutdown();
  return ftapi::kOk;
}

// A reset is carried out as a purge of both directions; the handle stays valid.
FTAPI_EXPORT ftapi::Status FT_ResetDevice(ftapi::Handle handle) {
  return OnPort(handle,
                [](TTtyPort& port) { return port.Purge(ftapi::kPurgeRx | ftapi::kPurgeTx); });
}

FTAPI_EXPORT ftapi::Status FT_Purge(ftapi::Handle handle, ftapi::Dword mask) {
  return OnPort(handle, [&](TTtyPort& port) { return port.Purge(mask); });
}

FTAPI_EXPORT ftapi::Status FT_Read(ftapi::Handle handle, void* buffer, ftapi::Dword toRead,
                                   ftapi::Dword* returned) {
  // A null buffer is accepted only for a read of zero bytes. The count is cleared before the
  // handle is looked up, so a bad handle also reports 0 bytes.
  if (returned == nullptr || (buffer == nullptr && toRead > 0)) return ftapi::kInvalidParameter;
  *returned = 0;
  return OnPort(handle, [&](TTtyPort& port) { return port.Read(buffer, toRead, returned); });
}

FTAPI_EXPORT ftapi::Status FT_Write(ftapi::Handle handle, void* buffer, ftapi::Dword toWrite,
                                    ftapi::Dword* written) {
  // The same rules as in FT_Read: null data only with a length of zero, and a count of 0 when the
  // handle is bad.
  if (written == nullptr || (buffer == nullptr && toWrite > 0)) return ftapi::kInvalidParameter;
  *written = 0;
  return OnPort(handle, [&](TTtyPort& port) { return port.Write(buffer, toWrite, written); });
}

FTAPI_EXPORT ftapi::Status FT_SetDivisor(ftapi::Handle handle, std::uint16_t divisor) {
  return OnPort(handle, [&](TTtyPort& port) {
    // The zero check keeps the division defined. The quotient is cut to a whole number: divisor 26
    // gives 115384. Since this runs inside OnPort, a bad handle is reported ahead of a zero
    // divisor.
    return divisor == 0 ? ftapi::kInvalidParameter : port.SetBaudRate(kDivisorClock / divisor);
  });
}

FTAPI_EXPORT ftapi::Status FT_SetTimeouts(ftapi::Handle handle, ftapi::Dword readTimeout,
                                          ftapi::Dword writeTimeout) {
  return OnPort(handle, [&](TTtyPort& port) {
    // The timeouts are stored under the device's key, not passed to the port, so the check comes
    // first: a port that fails it must not change what is stored.
    if (const ftapi::Status status = port.Check(); status != ftapi::kOk) return status;
    StoreTimeouts(port.Device().Key(), {readTimeout, writeTimeout});
    return ftapi::kOk;
  });
}

FTAPI_EXPORT ftapi::Status FT_SetBaudRate(ftapi::Handle handle, ftapi::Dword baudRate) {
  return OnPort(handle, [&](TTtyPort& port) { return port.SetBaudRate(baudRate); });
}

FTAPI_EXPORT ftapi::Status FT_GetDeviceInfo(ftapi::Handle handle, ftapi::Dword* type,
                                            ftapi::Dword* id, char* serialNumber, char* description,
                                            void* /*reserved*/) {
  return OnPort(handle, [&](TTtyPort& port) {
    const TTtyDevice& device = port.Device();
    // Each output is optional, and a null one is skipped. The type is the same constant for every
    // device.
    if (type != nullptr) *type = ftapi::kDeviceType232R;
    // Vendor in the high 16 bits, product in the low: 0x0403 and 0x6001 give 0x04036001. The cast
    // comes before the shift so that it is done unsigned, as a vendor from 0x8000 up would
    // overflow a signed int.
    if (id != nullptr) *id = static_cast<ftapi::Dword>(device.Vendor) << 16 | device.Product;
    if (serialNumber != nullptr) CopyText(serialNumber, ftapi::kSerialSize, device.Serial);
    if (description != nullptr) CopyText(description, ftapi::kDescriptionSize, device.Description);
    return ftapi::kOk;
  });
}

// All three outputs are required. Events aren't tracked, so eventStatus is set to 0; with a bad
// handle it is not written at all.
FTAPI_EXPORT ftapi::Status FT_GetStatus(ftapi::Handle handle, ftapi::Dword* rxBytes,
                                        ftapi::Dword* txBytes, ftapi::Dword* eventStatus) {
  if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr)
    return ftapi::kInvalidParameter;
  return OnPort(handle, [&](TTtyPort& port) {
    *eventStatus = 0;
    return port.QueueStatus(rxBytes, txBytes);
  });
}

FTAPI_EXPORT ftapi::Status FT_GetQueueStatus(ftapi::Handle handle, ftapi::Dword* rxBytes) {
  if (rxBytes == nullptr) return ftapi::kInvalidParameter;
  // Shares QueueStatus with FT_GetStatus; the null says that no transmit count is wanted.
  return OnPort(handle, [&](TTtyPort& port) { return port.QueueStatus(rxBytes, nullptr); });
}

FTAPI_EXPORT ftapi::Status FT_SetRts(ftapi::Handle handle) {
  return OnPort(handle, [](TTtyPort& port) { return port.SetRts(); });
}

FTAPI_EXPORT ftapi::Status FT_SetDataCharacteristics(ftapi::Handle handle, std::uint8_t wordLength,
                                                     std::uint8_t stopBits, std::uint8_t parity) {
  return OnPort(handle, [&](TTtyPort& port) {
    return port.SetDataCharacteristics(wordLength, stopBits, parity);
  });
}

FTAPI_EXPORT ftapi::Status FT_SetFlowControl(ftapi::Handle handle, std::uint16_t flowControl,
                                             std::uint8_t xon, std::uint8_t xoff) {
  return OnPort(handle,
                [&](TTtyPort& port) { return port.SetFlowControl(flowControl, xon, xoff); });
}

FTAPI_EXPORT ftapi::Status FT_SetLatencyTimer(ftapi::Handle handle, std::uint8_t milliseconds) {
  return OnPort(handle, [&](TTtyPort& port) { return port.SetLatencyTimer(milliseconds); });
}
