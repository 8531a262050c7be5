// The 17 driver entry points, answering for the simulated devices.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "SimCpuAccount.h"
#include "SimState.h"

#define ZSIM_EXPORT FTAPI_EXPORT

using namespace zsim;

namespace {

constexpr ftapi::Dword kDeviceType = 5;         // a USB-serial bridge of the 232 family
constexpr ftapi::Dword kDeviceId = 0x04036001;  // vendor and product id

// Cuts the text to size - 1 characters and ends it with a zero: a 20-character serial copied with
// size 16 leaves 15 characters and the terminator. size must be at least 1, because size - 1 is
// unsigned and would wrap at 0.
void CopyText(char* out, std::size_t size, const std::string& text) {
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The common frame of a call on an open handle: look the handle up, refuse a
// detached device and planned failures, then run the call's own part.
template <typename F>
ftapi::Status OnDevice(ftapi::Handle handle, const char* call, F&& body) {
  // The lock is held until body returns, and std::mutex is not recursive, so a body must not call
  // BadArgument or another entry point. Fails comes last because it uses up one planned failure: a
  // call on a closed handle or a detached device returns earlier and leaves the count untouched.
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  THandle* open = sim.Lookup(handle, call);
  if (open == nullptr) return ftapi::kInvalidHandle;
  TSimDevice* device = sim.Live(*open);
  if (device == nullptr) return ftapi::kIoError;
  if (sim.Fails(call)) return ftapi::kIoError;
  return body(sim, *device);
}

ftapi::Status BadArgument(const char* call, const char* what) {
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  sim.Misuse(std::string(call) + " with " + what);
  return ftapi::kInvalidParameter;
}

// Advance must run before Size is read, or bytes whose time has come would be missing from the
// count. When the handle or the device is refused, *rxBytes keeps its old value.
ftapi::Status QueueStatus(ftapi::Handle handle, const char* call, ftapi::Dword* rxBytes) {
  return OnDevice(handle, call, [&](TSimulator& sim, TSimDevice& device) {
    device.Advance(NowNs(), sim.Env());
    ++device.FCounters.status_queries;
    *rxBytes = static_cast<ftapi::Dword>(device.FRx.Size());
    return ftapi::kOk;
  });
}

std::string HandleText(ftapi::Handle handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", handle);
  return text;
}

}  // namespace

// Picks one of three modes from flags: the count of plugged devices, one text by index, or all
// texts. Other combinations are recorded as misuse and refused. Of the entry points here, only
// this one starts the control listener, before it takes the mutex.
ZSIM_EXPORT ftapi::Status FT_ListDevices(void* arg1, void* arg2, ftapi::Dword flags) {
  const TCpuSpan span;
  StartControlOnDemand();
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  if (flags & ftapi::kListNumberOnly) {
    if (arg1 == nullptr) {
      sim.Misuse("FT_ListDevices with a null count");
      return ftapi::kInvalidParameter;
    }
    if (sim.Fails("FT_ListDevices")) return ftapi::kIoError;
    *static_cast<ftapi::Dword*>(arg1) = sim.ListedCount();
    return ftapi::kOk;
  }
  // Later modes need exactly one text kind: 0 means neither bit is set and 3 means both, and
  // either falls through to the unsupported-flags answer at the end.
  const ftapi::Dword what = flags & (ftapi::kBySerialNumber | ftapi::kByDescription);
  if ((flags & ftapi::kListByIndex) && arg2 != nullptr && what != 0 && what != 3) {
    // In this mode the pointer argument itself carries the index and is not dereferenced: a value
    // of 2 asks for the third plugged device.
    const auto index = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(arg1));
    // A fault on the plain name is tried first. When it fires, the || stops there, so a fault
    // planned for this index keeps its count for a later call.
    if (sim.Fails("FT_ListDevices") || sim.Fails("FT_ListDevices:" + std::to_string(index)))
      return ftapi::kIoError;
    const auto device = sim.Listed(index);
    if (device == nullptr) return ftapi::kDeviceNotFound;
    const bool serial = what == ftapi::kBySerialNumber;
    CopyText(static_cast<char*>(arg2), serial ? 16 : 64,
             serial ? device->FSerial : device->FDescription);
    return ftapi::kOk;
  }
  if ((flags & ftapi::kListAll) && arg1 != nullptr && arg2 != nullptr && what != 0 && what != 3) {
    if (sim.Fails("FT_ListDevices")) return ftapi::kIoError;
    // arg1: a null-terminated array of 64-byte buffers; arg2: the count.
    auto** buffers = static_cast<char**>(arg1);
    std::uint32_t n = 0;
    // Ends after the last plugged device or at the null entry, whichever comes first, so arg2
    // receives the number of texts written: three devices and two buffers before the null give 2.
    for (; auto device = sim.Listed(n); ++n) {
      if (buffers[n] == nullptr) break;
      const bool serial = what == ftapi::kBySerialNumber;
      CopyText(buffers[n], serial ? 16 : 64, serial ? device->FSerial : device->FDescription);
    }
    *static_cast<ftapi::Dword*>(arg2) = n;
    return ftapi::kOk;
  }
  char text[64];
  std::snprintf(text, sizeof text, "unsupported flags 0x%08x", flags);
  sim.Misuse(std::string("FT_ListDevices with ") + text);
  return ftapi::kInvalidParameter;
}

ZSIM_EXPORT ftapi::Status FT_Open(int deviceNumber, ftapi::Handle* handle) {
  const TCpuSpan span;
  if (handle == nullptr) return BadArgument("FT_Open", "a null handle address");
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  if (sim.Fails("FT_Open")) return ftapi::kDeviceNotOpened;
  const auto device =
      deviceNumber < 0 ? nullptr : sim.Listed(static_cast<std::uint32_t>(deviceNumber));
  if (device == nullptr) return ftapi::kDeviceNotFound;
  // Only live handles count here: one left from before an unplug does not block opening the device
  // after it is plugged in again.
  if (sim.HasOpenHandle(*device)) {
    sim.Misuse("FT_Open of device " + std::to_string(deviceNumber) +
               " while it is open (second open)");
    return ftapi::kDeviceNotOpened;
  }
  *handle = sim.NewHandle(device);
  if (sim.FOpenResetsLink) device->PowerOnLink();
  device->SetHostOpen(true);
  ++device->FCounters.opens;
  return ftapi::kOk;
}

ZSIM_EXPORT ftapi::Status FT_Close(ftapi::Handle handle) {
  const TCpuSpan span;
  TSimulator& sim = Sim();
  std::lock_guard lock(sim.FMutex);
  // Uses Lookup rather than OnDevice so that a handle to an unplugged or removed device can still
  // be closed. The handle's shared pointer keeps that device alive, so its counter can be reached.
  THandle* open = sim.Lookup(handle, "FT_Close");
  if (open == nullptr) return ftapi::kInvalidHandle;
  if (open->Readers > 0)
    sim.Misuse("FT_Close of handle " + HandleText(handle) + " while an FT_Read waits on it");
  // Counted before CloseHandle, which erases the map entry that open points to.
  ++open->Device->FCounters.closes;
  sim.CloseHandle(handle);
  // A read blocked on this handle wakes, no longer finds its key in FHandles and returns
  // kInvalidHandle.
  sim.Wake();
  return ftapi::kOk;
}

ZSIM_EXPORT ftapi::Status FT_ResetDevice(ftapi::Handle handle) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_ResetDevice", [](TSimulator& sim, TSimDevice& device) {
    // Brings in the bytes due by now first, so that Clear discards them too; otherwise they would
    // turn up after the reset.
    device.Advance(NowNs(), sim.Env());
    device.FRx.Clear();
    ++device.FCounters.resets;
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_Purge(ftapi::Handle handle, ftapi::Dword mask) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_Purge", [&](TSimulator& sim, TSimDevice& device) {
    // Unknown bits refuse the whole call before anything is cleared. A mask of 0 or of kPurgeTx
    // alone succeeds and changes nothing.
    if ((mask & ~(ftapi::kPurgeRx | ftapi::kPurgeTx)) != 0) return ftapi::kInvalidParameter;
    if (mask & ftapi::kPurgeRx) {
      // Bytes still on the wire are not the driver's yet: they arrive after the purge.
      device.Advance(NowNs(), sim.Env());
      device.FRx.Clear();
      ++device.FCounters.purges_rx;
    }
    return ftapi::kOk;
  });
}

// Waits in a loop that gives up the mutex while it sleeps and examines the handle, the device, the
// environment and the queue afresh after each wake. It ends when toRead bytes are queued, the
// deadline has passed, the handle is closed or the device is gone. At the deadline it still
// returns kOk, with the count Pop reports, which may be below toRead. A toRead of 0 is met at the
// first check.
ZSIM_EXPORT ftapi::Status FT_Read(ftapi::Handle handle, void* buffer, ftapi::Dword toRead, ftapi::Dword* returned) {
  const TCpuSpan span;
  if (returned == nullptr || (buffer == nullptr && toRead > 0))
    return BadArgument("FT_Read", "a null buffer or count");
  *returned = 0;
  TSimulator& sim = Sim();
  std::unique_lock lock(sim.FMutex);
  // The key is kept because open and device may dangle once the mutex has been released. Handle
  // values are not reused, so finding the key again means finding the same handle.
  const auto key = reinterpret_cast<std::uintptr_t>(handle);
  THandle* open = sim.Lookup(handle, "FT_Read");
  if (open == nullptr) return ftapi::kInvalidHandle;
  TSimDevice* device = sim.Live(*open);
  if (device == nullptr) return ftapi::kIoError;
  if (sim.Fails("FT_Read")) return ftapi::kIoError;
  if (open->Readers > 0)
    sim.Misuse("FT_Read on handle " + HandleText(handle) + " while another FT_Read waits on it");
  ++open->Readers;
  ++device->FCounters.reads;

  // A read waits for its whole count until the read time-out; 0 means no time-out.
  const std::uint32_t timeoutMs = device->FLink.read_timeout_ms;
  // Fixed once per call: an FT_SetTimeouts made during the wait affects later reads only.
  const std::int64_t deadline = timeoutMs == 0 ? kNever : NowNs() + timeoutMs * kNsPerMs;
  ftapi::Status status = ftapi::kOk;
  for (;;) {
    auto it = sim.FHandles.find(key);
    if (it == sim.FHandles.end()) return ftapi::kInvalidHandle;  // closed under our feet
    device = sim.Live(it->second);
    if (device == nullptr) {
      status = ftapi::kIoError;
      break;
    }
    const TDeviceEnv env = sim.Env();
    const std::int64_t now = NowNs();
    device->Advance(now, env);
    if (device->FRx.Size() >= toRead || now >= deadline) {
      *returned = static_cast<ftapi::Dword>(device->FRx.Pop(static_cast<char*>(buffer), toRead));
      break;
    }
    // Wake for the next arrival, at most once a millisecond, like the USB polling.
    const std::int64_t wake =
        std::min(deadline, std::max(device->NextArrival(env), now + kNsPerMs));
    if (IsVirtualClock()) {
      // Other threads need the mutex to write or close while this one sleeps. Virtual sleeps are
      // cut to 10 ms steps, which also bounds a wake of kNever, so such a change is seen at the
      // next step without a notification.
      lock.unlock();
      VirtualSleepNs(std::min<std::int64_t>(wake - now, 10 * kNsPerMs));
      lock.lock();
    } else if (wake == kNever) {
      // With no deadline and no arrival in sight, nothing but a notification is sure to end this
      // wait, so code that adds data or closes the handle has to call Wake, as FT_Write and
      // FT_Close do.
      sim.FChanged.wait(lock);
    } else {
      const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(ToSteadyNs(wake))};
      sim.FChanged.wait_until(lock, until);
    }
  }
  // Undoes the increment made before the loop. The return inside the loop skips it, since that
  // counter went away with the erased handle.
  if (auto it = sim.FHandles.find(key); it != sim.FHandles.end()) --it->second.Readers;
  return status;
}

ZSIM_EXPORT ftapi::Status FT_Write(ftapi::Handle handle, void* buffer, ftapi::Dword toWrite,
                               ftapi::Dword* written) {
  const TCpuSpan span;
  if (written == nullptr || (buffer == nullptr && toWrite > 0))
    return BadArgument("FT_Write", "a null buffer or count");
  *written = 0;
  // The buffer is copied with its length, so zero bytes inside a command survive. A write that
  // reaches this body is accepted whole; on a refusal *written stays 0.
  return OnDevice(handle, "FT_Write", [&](TSimulator& sim, TSimDevice& device) {
    ++device.FCounters.writes;
    device.Command(NowNs(), std::string(static_cast<const char*>(buffer), toWrite), sim.Env());
    *written = toWrite;
    sim.Wake();  // a waiting read re-plans around the coming reply
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_SetDivisor(ftapi::Handle handle, std::uint16_t divisor) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetDivisor", [&](TSimulator&, TSimDevice& device) {
    device.FLink.divisor = divisor;
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_SetTimeouts(ftapi::Handle handle, ftapi::Dword readTimeout,
                                     ftapi::Dword writeTimeout) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetTimeouts", [&](TSimulator&, TSimDevice& device) {
    device.FLink.read_timeout_ms = readTimeout;
    device.FLink.write_timeout_ms = writeTimeout;
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_SetBaudRate(ftapi::Handle handle, ftapi::Dword baudRate) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetBaudRate", [&](TSimulator&, TSimDevice& device) {
    // Checked before the store, so a refused rate leaves the earlier one in place; 183 and 3000000
    // themselves are accepted.
    if (baudRate < 183 || baudRate > 3000000) return ftapi::kInvalidParameter;
    device.FLink.baud_rate = baudRate;
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_GetDeviceInfo(ftapi::Handle handle, ftapi::Dword* type, ftapi::Dword* id,
                                       char* serialNumber, char* description, void*) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_GetDeviceInfo", [&](TSimulator&, TSimDevice& device) {
    if (type != nullptr) *type = kDeviceType;
    if (id != nullptr) *id = kDeviceId;
    if (serialNumber != nullptr) CopyText(serialNumber, 16, device.FSerial);
    if (description != nullptr) CopyText(description, 64, device.FDescription);
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_GetStatus(ftapi::Handle handle, ftapi::Dword* rxBytes, ftapi::Dword* txBytes,
                                   ftapi::Dword* eventStatus) {
  const TCpuSpan span;
  if (rxBytes == nullptr || txBytes == nullptr || eventStatus == nullptr)
    return BadArgument("FT_GetStatus", "a null count address");
  *txBytes = 0;
  *eventStatus = 0;
  return QueueStatus(handle, "FT_GetStatus", rxBytes);
}

ZSIM_EXPORT ftapi::Status FT_GetQueueStatus(ftapi::Handle handle, ftapi::Dword* rxBytes) {
  const TCpuSpan span;
  if (rxBytes == nullptr) return BadArgument("FT_GetQueueStatus", "a null count address");
  return QueueStatus(handle, "FT_GetQueueStatus", rxBytes);
}

ZSIM_EXPORT ftapi::Status FT_SetRts(ftapi::Handle handle) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetRts", [](TSimulator&, TSimDevice&) { return ftapi::kOk; });
}

ZSIM_EXPORT ftapi::Status FT_SetDataCharacteristics(ftapi::Handle handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetDataCharacteristics", [&](TSimulator&, TSimDevice& device) {
    // All three values are checked before any is stored, so a refusal leaves no half-changed
    // format. In driver terms 8, 0, 0 is eight data bits, one stop bit and no parity.
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
      return ftapi::kInvalidParameter;
    device.FLink.word_length = wordLength;
    device.FLink.stop_bits = stopBits;
    device.FLink.parity = parity;
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_SetFlowControl(ftapi::Handle handle, std::uint16_t flowControl,
                                        std::uint8_t xon, std::uint8_t xoff) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetFlowControl", [&](TSimulator&, TSimDevice& device) {
    device.FLink.flow_control = flowControl;
    device.FLink.xon = xon;
    device.FLink.xoff = xoff;
    return ftapi::kOk;
  });
}

ZSIM_EXPORT ftapi::Status FT_SetLatencyTimer(ftapi::Handle handle, std::uint8_t milliseconds) {
  const TCpuSpan span;
  return OnDevice(handle, "FT_SetLatencyTimer", [&](TSimulator&, TSimDevice& device) {
    // Zero is refused; the 8-bit parameter caps the timer at 255 ms.
    if (milliseconds == 0) return ftapi::kInvalidParameter;
    device.FLink.latency_ms = milliseconds;
    return ftapi::kOk;
  });
}
