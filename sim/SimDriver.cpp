// The 17 driver entry points, answering for the simulated devices.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "SimState.h"

#define ZSIM_EXPORT extern "C" __attribute__((visibility("default")))

using namespace zsim;

namespace {

constexpr FT_DWORD kDeviceType = 5;         // a USB-serial bridge of the 232 family
constexpr FT_DWORD kDeviceId = 0x04036001;  // vendor and product id

void CopyText(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The common frame of a call on an open handle: look the handle up, refuse a
// detached device and planned failures, then run the call's own part.
template <typename F>
FT_STATUS OnDevice(FT_HANDLE handle, const char* call, F&& body) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  THandle* open = sim.Lookup(handle, call);
  if (open == nullptr) return FT_INVALID_HANDLE;
  TSimDevice* device = sim.Live(*open);
  if (device == nullptr) return FT_IO_ERROR;
  if (sim.Fails(call)) return FT_IO_ERROR;
  return body(sim, *device);
}

FT_STATUS BadArgument(const char* call, const char* what) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  sim.Misuse(std::string(call) + " with " + what);
  return FT_INVALID_PARAMETER;
}

FT_STATUS QueueStatus(FT_HANDLE handle, const char* call, FT_DWORD* rxBytes) {
  return OnDevice(handle, call, [&](TSimulator& sim, TSimDevice& device) {
    device.Advance(NowNs(), sim.Env());
    ++device.FCounters.status_queries;
    *rxBytes = static_cast<FT_DWORD>(device.FRx.Size());
    return FT_OK;
  });
}

std::string HandleText(FT_HANDLE handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

}  // namespace

ZSIM_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, FT_DWORD flags) {
  StartControlOnDemand();
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  if (flags & FT_LIST_NUMBER_ONLY) {
    if (arg1 == nullptr) {
      sim.Misuse("FT_ListDevices with a null count");
      return FT_INVALID_PARAMETER;
    }
    if (sim.Fails("FT_ListDevices")) return FT_IO_ERROR;
    *static_cast<FT_DWORD*>(arg1) = sim.ListedCount();
    return FT_OK;
  }
  const FT_DWORD what = flags & (FT_OPEN_BY_SERIAL_NUMBER | FT_OPEN_BY_DESCRIPTION);
  if ((flags & FT_LIST_BY_INDEX) && arg2 != nullptr && what != 0 && what != 3) {
    const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg1));
    if (sim.Fails("FT_ListDevices") || sim.Fails("FT_ListDevices:" + std::to_string(index)))
      return FT_IO_ERROR;
    const auto device = sim.Listed(index);
    if (device == nullptr) return FT_DEVICE_NOT_FOUND;
    const bool serial = what == FT_OPEN_BY_SERIAL_NUMBER;
    CopyText(static_cast<char*>(arg2), serial ? 16 : 64,
             serial ? device->FSerial : device->FDescription);
    return FT_OK;
  }
  if ((flags & FT_LIST_ALL) && arg1 != nullptr && arg2 != nullptr && what != 0 && what != 3) {
    if (sim.Fails("FT_ListDevices")) return FT_IO_ERROR;
    // arg1: a null-terminated array of 64-byte buffers; arg2: the count.
    auto** buffers = static_cast<char**>(arg1);
    std::uint32_t n = 0;
    for (; auto device = sim.Listed(n); ++n) {
      if (buffers[n] == nullptr) break;
      const bool serial = what == FT_OPEN_BY_SERIAL_NUMBER;
      CopyText(buffers[n], serial ? 16 : 64, serial ? device->FSerial : device->FDescription);
    }
    *static_cast<FT_DWORD*>(arg2) = n;
    return FT_OK;
  }
  char text[64];
  std::snprintf(text, sizeof text, "unsupported flags 0x%08x", flags);
  sim.Misuse(std::string("FT_ListDevices with ") + text);
  return FT_INVALID_PARAMETER;
}

ZSIM_EXPORT FT_STATUS FT_Open(int deviceNumber, FT_HANDLE* handle) {
  if (handle == nullptr) return BadArgument("FT_Open", "a null handle address");
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  if (sim.Fails("FT_Open")) return FT_DEVICE_NOT_OPENED;
  const auto device =
      deviceNumber < 0 ? nullptr : sim.Listed(static_cast<std::uint32_t>(deviceNumber));
  if (device == nullptr) return FT_DEVICE_NOT_FOUND;
  if (sim.HasOpenHandle(*device)) {
    sim.Misuse("FT_Open of device " + std::to_string(deviceNumber) +
               " while it is open (second open)");
    return FT_DEVICE_NOT_OPENED;
  }
  *handle = sim.NewHandle(device);
  if (sim.FOpenResetsLink) device->PowerOnLink();
  device->SetHostOpen(true);
  ++device->FCounters.opens;
  return FT_OK;
}

ZSIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  THandle* open = sim.Lookup(handle, "FT_Close");
  if (open == nullptr) return FT_INVALID_HANDLE;
  if (open->Readers > 0)
    sim.Misuse("FT_Close of handle " + HandleText(handle) + " while an FT_Read waits on it");
  ++open->Device->FCounters.closes;
  sim.CloseHandle(handle);
  sim.Wake();
  return FT_OK;
}

ZSIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
  return OnDevice(handle, "FT_ResetDevice", [](TSimulator& sim, TSimDevice& device) {
    device.Advance(NowNs(), sim.Env());
    device.FRx.Clear();
    ++device.FCounters.resets;
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, FT_DWORD mask) {
  return OnDevice(handle, "FT_Purge", [&](TSimulator& sim, TSimDevice& device) {
    if ((mask & ~(FT_PURGE_RX | FT_PURGE_TX)) != 0) return FT_INVALID_PARAMETER;
    if (mask & FT_PURGE_RX) {
      // Bytes still on the wire are not the driver's yet: they arrive after the purge.
      device.Advance(NowNs(), sim.Env());
      device.FRx.Clear();
      ++device.FCounters.purges_rx;
    }
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, FT_DWORD toRead, FT_DWORD* returned) {
  if (returned == nullptr || (buffer == nullptr && toRead > 0))
    return BadArgument("FT_Read", "a null buffer or count");
  *returned = 0;
  TSimulator& sim = Sim();
  std::unique_lock lock(sim.FMutex);
  const auto key = reinterpret_cast<std::uintptr_t>(handle);
  THandle* open = sim.Lookup(handle, "FT_Read");
  if (open == nullptr) return FT_INVALID_HANDLE;
  TSimDevice* device = sim.Live(*open);
  if (device == nullptr) return FT_IO_ERROR;
  if (sim.Fails("FT_Read")) return FT_IO_ERROR;
  if (open->Readers > 0)
    sim.Misuse("FT_Read on handle " + HandleText(handle) + " while another FT_Read waits on it");
  ++open->Readers;
  ++device->FCounters.reads;

  // A read waits for its whole count until the read time-out; 0 means no time-out.
  const std::uint32_t timeoutMs = device->FLink.read_timeout_ms;
  const std::int64_t deadline = timeoutMs == 0 ? kNever : NowNs() + timeoutMs * kNsPerMs;
  FT_STATUS status = FT_OK;
  for (;;) {
    auto it = sim.FHandles.find(key);
    if (it == sim.FHandles.end()) return FT_INVALID_HANDLE;  // closed under our feet
    device = sim.Live(it->second);
    if (device == nullptr) {
      status = FT_IO_ERROR;
      break;
    }
    const TDeviceEnv env = sim.Env();
    const std::int64_t now = NowNs();
    device->Advance(now, env);
    if (device->FRx.Size() >= toRead || now >= deadline) {
      *returned = static_cast<FT_DWORD>(device->FRx.Pop(static_cast<char*>(buffer), toRead));
      break;
    }
    // Wake for the next arrival, at most once a millisecond, like the USB polling.
    const std::int64_t wake =
        std::min(deadline, std::max(device->NextArrival(env), now + kNsPerMs));
    if (IsVirtualClock()) {
      lock.unlock();
      VirtualSleepNs(std::min<std::int64_t>(wake - now, 10 * kNsPerMs));
      lock.lock();
    } else if (wake == kNever) {
      sim.FChanged.wait(lock);
    } else {
      const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(ToSteadyNs(wake))};
      sim.FChanged.wait_until(lock, until);
    }
  }
  if (auto it = sim.FHandles.find(key); it != sim.FHandles.end()) --it->second.Readers;
  return status;
}

ZSIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, FT_DWORD toWrite,
                               FT_DWORD* written) {
  if (written == nullptr || (buffer == nullptr && toWrite > 0))
    return BadArgument("FT_Write", "a null buffer or count");
  *written = 0;
  return OnDevice(handle, "FT_Write", [&](TSimulator& sim, TSimDevice& device) {
    ++device.FCounters.writes;
    device.Command(NowNs(), std::string(static_cast<const char*>(buffer), toWrite), sim.Env());
    *written = toWrite;
    sim.Wake();  // a waiting read re-plans around the coming reply
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_SetDivisor(FT_HANDLE handle, std::uint16_t divisor) {
  return OnDevice(handle, "FT_SetDivisor", [&](TSimulator&, TSimDevice& device) {
    device.FLink.divisor = divisor;
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, FT_DWORD readTimeout,
                                     FT_DWORD writeTimeout) {
  return OnDevice(handle, "FT_SetTimeouts", [&](TSimulator&, TSimDevice& device) {
    device.FLink.read_timeout_ms = readTimeout;
    device.FLink.write_timeout_ms = writeTimeout;
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, FT_DWORD baudRate) {
  return OnDevice(handle, "FT_SetBaudRate", [&](TSimulator&, TSimDevice& device) {
    if (baudRate < 183 || baudRate > 3000000) return FT_INVALID_PARAMETER;
    device.FLink.baud_rate = baudRate;
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_GetDeviceInfo(FT_HANDLE handle, FT_DWORD* type, FT_DWORD* id,
                                       char* serialNumber, char* description, void*) {
  return OnDevice(handle, "FT_GetDeviceInfo", [&](TSimulator&, TSimDevice& device) {
    if (type != nullptr) *type = kDeviceType;
    if (id != nullptr) *id = kDeviceId;
    if (serialNumber != nullptr) CopyText(serialNumber, 16, device.FSerial);
    if (description != nullptr) CopyText(description, 64, device.FDescription);
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_GetStatus(FT_HANDLE handle, FT_DWORD* rxBytes, FT_DWORD* txBytes,
                                   FT_DWORD* eventStatus) {
  if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr)
    return BadArgument("FT_GetStatus", "a null count address");
  *txBytes = 0;
  *eventStatus = 0;
  return QueueStatus(handle, "FT_GetStatus", rxBytes);
}

ZSIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, FT_DWORD* rxBytes) {
  if (rxBytes == nullptr) return BadArgument("FT_GetQueueStatus", "a null count address");
  return QueueStatus(handle, "FT_GetQueueStatus", rxBytes);
}

ZSIM_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
  return OnDevice(handle, "FT_SetRts", [](TSimulator&, TSimDevice&) { return FT_OK; });
}

ZSIM_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
  return OnDevice(handle, "FT_SetDataCharacteristics", [&](TSimulator&, TSimDevice& device) {
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
      return FT_INVALID_PARAMETER;
    device.FLink.word_length = wordLength;
    device.FLink.stop_bits = stopBits;
    device.FLink.parity = parity;
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, std::uint16_t flowControl,
                                        std::uint8_t xon, std::uint8_t xoff) {
  return OnDevice(handle, "FT_SetFlowControl", [&](TSimulator&, TSimDevice& device) {
    device.FLink.flow_control = flowControl;
    device.FLink.xon = xon;
    device.FLink.xoff = xoff;
    return FT_OK;
  });
}

ZSIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
  return OnDevice(handle, "FT_SetLatencyTimer", [&](TSimulator&, TSimDevice& device) {
    if (milliseconds == 0) return FT_INVALID_PARAMETER;
    device.FLink.latency_ms = milliseconds;
    return FT_OK;
  });
}
