/*
 * Runs LoadDriver against a folder with no driver library, one whose library lacks entry points,
 * and one whose library is complete. The first two must give null, and the last an object whose
 * Api table has no null among the listed pointers. IsLibraryLoaded then tells from outside whether
 * the rejected library was let go. The tests share one process and its loaded libraries, so what
 * one leaves loaded can change the next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "LoadedLibrary.h"
#include "device/DriverBinding.h"

namespace {

TEST(DriverBindingTest, noLibraryGivesNull) {
  // The fixed name can be used again on a later run: create_directories accepts a folder that
  // already exists.
  const auto empty = std::filesystem::temp_directory_path() / "zephyrion-no-driver";
  std::filesystem::create_directories(empty);
  EXPECT_EQ(LoadDriver(empty.string()), nullptr);
  EXPECT_EQ(LoadDriver(""), nullptr);
}

TEST(DriverBindingTest, libraryLackingAnEntryPointIsReleasedUncalled) {
  EXPECT_EQ(LoadDriver(PARTIAL_DIR), nullptr);
  // Released again: it is no longer loaded (its functions abort if ever called).
  EXPECT_FALSE(IsLibraryLoaded(std::string(PARTIAL_DIR) + "/" + kDriverFileName));
}

// Last: once bound, the library stays loaded and the linker would find it by name.
TEST(DriverBindingTest, bindsAllEntryPointsFromTheFileBesideTheProgram) {
  auto module = LoadDriver(ZEPHYRION_SIM_DIR);
  ASSERT_NE(module, nullptr);
  const TD2xxApi& a = module->Api;
  // The entry points differ in signature, so each is cast to a plain pointer to let one loop check
  // them.
  const void* entries[] = {
      reinterpret_cast<void*>(a.FT_ListDevices),
      reinterpret_cast<void*>(a.FT_Open),
      reinterpret_cast<void*>(a.FT_Close),
      reinterpret_cast<void*>(a.FT_ResetDevice),
      reinterpret_cast<void*>(a.FT_Purge),
      reinterpret_cast<void*>(a.FT_Read),
      reinterpret_cast<void*>(a.FT_Write),
      reinterpret_cast<void*>(a.FT_SetDivisor),
      reinterpret_cast<void*>(a.FT_SetTimeouts),
      reinterpret_cast<void*>(a.FT_SetBaudRate),
      reinterpret_cast<void*>(a.FT_GetDeviceInfo),
      reinterpret_cast<void*>(a.FT_GetStatus),
      reinterpret_cast<void*>(a.FT_GetQueueStatus),
      reinterpret_cast<void*>(a.FT_SetRts),
      reinterpret_cast<void*>(a.FT_SetDataCharacteristics),
      reinterpret_cast<void*>(a.FT_SetFlowControl),
      reinterpret_cast<void*>(a.FT_SetLatencyTimer),
  };
  for (const void* e : entries) EXPECT_NE(e, nullptr);
}

}  // namespace
