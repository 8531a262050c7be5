// The simulated driver's state: attached devices, open handles, faults and the
// misuse report, behind one mutex. Device calls wait on its condition variable.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "SimDevice.h"
#include "FtDriverApi.h"

namespace zsim {

struct THandle {
  std::shared_ptr<TSimDevice> Device;
  std::uint32_t Generation = 0;
  int Readers = 0;  // FT_Read calls waiting on this handle
};

class TSimulator {
 public:
  TSimulator();

  // Everything below is called with FMutex held.
  void LoadScenario();
  int AddDevice(std::string description, std::string serial);
  // The index-th plugged device, as the driver lists it.
  std::shared_ptr<TSimDevice> Listed(std::uint32_t index) const;
  std::uint32_t ListedCount() const;
  TSimDevice* Slot(int dev) const;
  void Unplug(TSimDevice& device);

  ftapi::Handle NewHandle(const std::shared_ptr<TSimDevice>& device);
  // The open handle, or null after recording the misuse for `call`.
  THandle* Lookup(ftapi::Handle handle, const char* call);
  void CloseHandle(ftapi::Handle handle);
  // The handle's device while it is still attached as the one that was opened.
  TSimDevice* Live(const THandle& handle) const;
  bool HasOpenHandle(const TSimDevice& device) const;

  void Misuse(const std::string& what);
  // Consumes one planned failure of `call` ("FT_Read", "FT_ListDevices:2").
  bool Fails(const std::string& call);
  bool SetFault(std::string call, int count);

  TDeviceEnv Env() const;
  void Wake() { FChanged.notify_all(); }

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::shared_ptr<TSimDevice>> FDevices;
  std::map<std::uintptr_t, THandle> FHandles;
  std::uint64_t FHandlesIssued = 0;  // never reset, so no handle value comes back
  std::vector<std::string> FMisuse;
  std::map<std::string, int> FFaults;
  std::set<std::string> FRefused;
  TStreamConfig FStream;
  std::int64_t FReplyDelayNs = 2 * kNsPerMs;
  std::size_t FRxCapacity = std::size_t{1} << 20;
  // Every open starts from the bridge's power-on link settings, as real drivers
  // do; off, settings made on one open are still there at the next.
  bool FOpenResetsLink = true;
};

TSimulator& Sim();

// Canonical entry-point name: "getstatus" and "FT_GetStatus" both give "FT_GetStatus".
std::string CanonicalCall(const std::string& name);

// Runs one control command (arguments separated by '\x1f', or by blanks when there
// is no such separator); the answer's last line is "ok" or "error: ...".
std::string ExecuteControl(const std::string& request, bool& ok);

// Starts the control listener unless it was turned off; cheap after the first call.
void StartControlOnDemand();

}  // namespace zsim
