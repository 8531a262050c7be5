/*
 * Turns the driver library into a table of callable entry points: the library is opened, each name
 * is looked up through Resolve into its slot, and the caller receives either a fully filled table
 * or null.
 */
#include "device/DriverBinding.h"

#include "device/DriverLibrary.h"

namespace {

// F is deduced from the slot, so a name paired with the wrong slot still compiles; a missing
// symbol leaves the slot as it was.
template <typename F>
bool Resolve(void* lib, const char* name, F& slot) {
  void* symbol = driverlib::Symbol(lib, name);
  if (symbol == nullptr) return false;
  slot = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

std::unique_ptr<TDriverModule> LoadDriver(const std::string& programDir) {
  void* lib = driverlib::Open(programDir);
  if (lib == nullptr) return nullptr;

  auto module = std::make_unique<TDriverModule>();
  module->Library = lib;
  TD2xxApi& a = module->Api;
  // The order is fixed: the first name missing ends the binding.
  const bool bound =
      Resolve(lib, "FT_ListDevices", a.FT_ListDevices) && Resolve(lib, "FT_Open", a.FT_Open) &&
      Resolve(lib, "FT_Close", a.FT_Close) && Resolve(lib, "FT_ResetDevice", a.FT_ResetDevice) &&
      Resolve(lib, "FT_Purge", a.FT_Purge) && Resolve(lib, "FT_Read", a.FT_Read) &&
      Resolve(lib, "FT_Write", a.FT_Write) && Resolve(lib, "FT_SetDivisor", a.FT_SetDivisor) &&
      Resolve(lib, "FT_SetTimeouts", a.FT_SetTimeouts) &&
      Resolve(lib, "FT_SetBaudRate", a.FT_SetBaudRate) &&
      Resolve(lib, "FT_GetDeviceInfo", a.FT_GetDeviceInfo) &&
      Resolve(lib, "FT_GetStatus", a.FT_GetStatus) &&
      Resolve(lib, "FT_GetQueueStatus", a.FT_GetQueueStatus) &&
      Resolve(lib, "FT_SetRts", a.FT_SetRts) &&
      Resolve(lib, "FT_SetDataCharacteristics", a.FT_SetDataCharacteristics) &&
      Resolve(lib, "FT_SetFlowControl", a.FT_SetFlowControl) &&
      Resolve(lib, "FT_SetLatencyTimer", a.FT_SetLatencyTimer);
  // TDriverModule has no destructor that releases Library, so a failed binding has to close it
  // here; the partly filled table is destroyed with module.
  if (!bound) {
    driverlib::Close(lib);
    return nullptr;
  }
  return module;
}
