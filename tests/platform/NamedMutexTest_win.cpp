// The system's named mutex behind TNamedMutex: its wait results, ownership by thread, and
// abandonment, as the single-instance guard and the presence check rely on them.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "platform/NamedMutex.h"

using platform::TNamedMutex;
using platform::TWaitResult;

namespace {

// A name of this process's own, so that suites running at once never meet.
std::string UniqueName(const char* what) {
  return std::string("ZephyrionTest-") + what + "-" + std::to_string(::GetCurrentProcessId());
}

TWaitResult WaitOnOtherThread(const std::string& name, std::uint32_t timeoutMs,
                              bool release = true) {
  TWaitResult result = TWaitResult::WaitFailed;
  std::thread([&] {
    auto other = TNamedMutex::Create(name);
    ASSERT_NE(other, nullptr);
    result = other->Wait(timeoutMs);
    if (release && result != TWaitResult::WaitTimeout) other->Release();
  }).join();
  return result;
}

TEST(NamedMutexTest, heldByOneThreadItTimesOutForAnotherAndIsFreeAfterRelease) {
  const std::string name = UniqueName("held");
  auto mutex = TNamedMutex::Create(name);
  ASSERT_NE(mutex, nullptr);
  ASSERT_EQ(mutex->Wait(500), TWaitResult::WaitObject0);

  const DWORD start = ::GetTickCount();
  EXPECT_EQ(WaitOnOtherThread(name, 200), TWaitResult::WaitTimeout);
  EXPECT_GE(::GetTickCount() - start, 150u);

  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(WaitOnOtherThread(name, 0), TWaitResult::WaitObject0);
}

TEST(NamedMutexTest, nestedWaitsNeedAReleaseEachAndReleaseWithoutOwnershipFails) {
  auto mutex = TNamedMutex::Create(UniqueName("nested"));
  ASSERT_NE(mutex, nullptr);
  EXPECT_FALSE(mutex->Release());
  ASSERT_EQ(mutex->Wait(0), TWaitResult::WaitObject0);
  ASSERT_EQ(mutex->Wait(0), TWaitResult::WaitObject0);
  EXPECT_TRUE(mutex->Release());
  EXPECT_EQ(WaitOnOtherThread(mutex->Path(), 0), TWaitResult::WaitTimeout);
  EXPECT_TRUE(mutex->Release());
  EXPECT_FALSE(mutex->Release());
  EXPECT_EQ(WaitOnOtherThread(mutex->Path(), 0), TWaitResult::WaitObject0);
}

TEST(NamedMutexTest, anOwnerThatEndsWithoutReleaseLeavesItAbandoned) {
  const std::string name = UniqueName("abandoned");
  auto keep = TNamedMutex::Create(name);  // keeps the object alive past the thread
  ASSERT_NE(keep, nullptr);
  EXPECT_EQ(WaitOnOtherThread(name, 0, /*release=*/false), TWaitResult::WaitObject0);
  EXPECT_EQ(keep->Wait(0), TWaitResult::WaitAbandoned);
  EXPECT_TRUE(keep->Release());
  EXPECT_EQ(keep->Wait(0), TWaitResult::WaitObject0);
  EXPECT_TRUE(keep->Release());
}

TEST(NamedMutexTest, theNameIsTheSystemsOwnSharedWithOtherPrograms) {
  const std::string name = UniqueName("shared");
  auto mutex = TNamedMutex::Create(name);
  ASSERT_NE(mutex, nullptr);
  // A sibling tool opens it by the same name with the system's own call.
  HANDLE sibling = ::OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name.c_str());
  ASSERT_NE(sibling, nullptr);
  std::thread([&] { EXPECT_EQ(::WaitForSingleObject(sibling, 0), WAIT_OBJECT_0); }).join();
  // Its owner thread ended without releasing: abandoned for us.
  EXPECT_EQ(mutex->Wait(0), TWaitResult::WaitAbandoned);
  mutex->Release();
  ::CloseHandle(sibling);
}

TEST(NamedMutexTest, unusableNamesGiveNull) {
  EXPECT_EQ(TNamedMutex::Create(""), nullptr);
  EXPECT_EQ(TNamedMutex::Create("No\\Such\\Namespace"), nullptr);
}

}  // namespace
