// Shared set-up of the simulator suites: the driver bound by path, as the tool
// binds it, and a virtual millisecond clock that only sleeps move on.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "SimTestSystem.h"
#include "ZephyrionSim.h"
#include "device/D2xx.h"

namespace simtest {

inline std::atomic<std::uint32_t> gVirtualMs{0};
inline std::atomic<int> gSleeps{0};
inline std::uint32_t VirtualNow() {
  return gVirtualMs.load();
}
inline void VirtualSleep(std::uint32_t ms) {
  gVirtualMs += ms;
  ++gSleeps;
}

// Why the library could not be loaded, if it could not.
inline std::string& DriverError() {
  static std::string error;
  return error;
}

// The 17 entry points resolved from the library file, like the tool's binding.
inline const TD2xxApi& Driver() {
  static const TD2xxApi api = [] {
    TD2xxApi a;
    void* lib = OpenLibrary(LinkedDriverFile(), DriverError());
    if (lib == nullptr) return a;
    auto bind = [lib](auto& slot, const char* name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(LibrarySymbol(lib, name));
    };
    bind(a.FT_ListDevices, "FT_ListDevices");
    bind(a.FT_Open, "FT_Open");
    bind(a.FT_Close, "FT_Close");
    bind(a.FT_ResetDevice, "FT_ResetDevice");
    bind(a.FT_Purge, "FT_Purge");
    bind(a.FT_Read, "FT_Read");
    bind(a.FT_Write, "FT_Write");
    bind(a.FT_SetDivisor, "FT_SetDivisor");
    bind(a.FT_SetTimeouts, "FT_SetTimeouts");
    bind(a.FT_SetBaudRate, "FT_SetBaudRate");
    bind(a.FT_GetDeviceInfo, "FT_GetDeviceInfo");
    bind(a.FT_GetStatus, "FT_GetStatus");
    bind(a.FT_GetQueueStatus, "FT_GetQueueStatus");
    bind(a.FT_SetRts, "FT_SetRts");
    bind(a.FT_SetDataCharacteristics, "FT_SetDataCharacteristics");
    bind(a.FT_SetFlowControl, "FT_SetFlowControl");
    bind(a.FT_SetLatencyTimer, "FT_SetLatencyTimer");
    return a;
  }();
  return api;
}

// Runs one case of this program in a child process: a disabled one, which runs only so.
inline TRun RunChildCase(const std::string& name, const std::vector<TEnvChange>& env) {
  return RunProgram(OwnProgramFile(), {"--gtest_also_run_disabled_tests", "--gtest_filter=" + name},
                    env);
}

inline std::string Text(const char* bytes) {
  return bytes;
}

class ZephyrionSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zsim_control_enable(0);
    zsim_set_time_source(VirtualNow, VirtualSleep);
    zsim_reset();
    ASSERT_NE(D.FT_SetLatencyTimer, nullptr) << "driver not bound: " << DriverError();
  }
  void TearDown() override {
    zsim_reset();
    zsim_set_time_source(nullptr, nullptr);
  }

  static void Pass(std::uint32_t ms) { VirtualSleep(ms); }

  // Opens list index i and applies the link settings the tool's search applies.
  FT_HANDLE OpenConfigured(int index = 0) {
    FT_HANDLE h = nullptr;
    EXPECT_EQ(D.FT_Open(index, &h), FT_OK);
    EXPECT_EQ(D.FT_SetBaudRate(h, 460800), FT_OK);
    EXPECT_EQ(D.FT_SetDataCharacteristics(h, FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_NONE), FT_OK);
    EXPECT_EQ(D.FT_SetTimeouts(h, 1000, 200), FT_OK);
    EXPECT_EQ(D.FT_SetLatencyTimer(h, 1), FT_OK);
    EXPECT_EQ(D.FT_SetFlowControl(h, FT_FLOW_NONE, 0, 0), FT_OK);
    return h;
  }

  FT_DWORD Waiting(FT_HANDLE h) {
    FT_DWORD rx = 0, tx = 0, ev = 0;
    EXPECT_EQ(D.FT_GetStatus(h, &rx, &tx, &ev), FT_OK);
    return rx;
  }

  std::string Read(FT_HANDLE h, FT_DWORD n) {
    std::string bytes(n, '\0');
    FT_DWORD got = 0;
    EXPECT_EQ(D.FT_Read(h, bytes.data(), n, &got), FT_OK);
    bytes.resize(got);
    return bytes;
  }

  void Write(FT_HANDLE h, const std::string& command) {
    FT_DWORD written = 0;
    std::string copy = command;
    EXPECT_EQ(D.FT_Write(h, copy.data(), static_cast<FT_DWORD>(copy.size()), &written), FT_OK);
    EXPECT_EQ(written, copy.size());
  }

  // Sends a command and returns everything that has arrived 20 ms later.
  std::string Exchange(FT_HANDLE h, const std::string& command) {
    Write(h, command);
    Pass(20);
    return Read(h, Waiting(h));
  }

  static std::string CommandsSeen(int dev = 0) {
    std::string log(zsim_commands_seen(dev, nullptr, 0) + 1, '\0');
    zsim_commands_seen(dev, log.data(), log.size());
    log.pop_back();
    return log;
  }

  static std::string MisuseReport() {
    std::string report(zsim_misuse_report(nullptr, 0) + 1, '\0');
    zsim_misuse_report(report.data(), report.size());
    report.pop_back();
    return report;
  }

  const TD2xxApi& D = Driver();
};

}  // namespace simtest
