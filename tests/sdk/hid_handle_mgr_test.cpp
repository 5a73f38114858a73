/*
 * Exercises the manager that hands out per-drive mutexes and shared device handles. Mutexes are
 * found by a name built from the drive's serial, so equal serials give the same object. Handles
 * are cached from a request: the first one for a drive triggers the interface reset callback, and
 * later requests get the same object until it is dropped or cleared. The fixture counts the
 * callbacks in a vector, which is how the tests tell a fresh cache entry from a reused one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

#include "CommandTestSupport.h"
#include "core/NamedMutex.h"
#include "core/NamedMutexLock.h"
#include "platform/Machine.h"
#include "transport/DeviceHandle.h"
#include "transport/HIDHandleMgr.h"

namespace {

using namespace vorn;
using cmdtest::FakeRecord;

class CHIDHandleMgrTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    // Both paths must exist as files before a test opens them, because they stand in for the
    // device paths of the fake drives.
    for (const wchar_t* path : {L"C:\\hid0", L"C:\\hid1"}) {
      const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      CloseHandle(file);
    }
    // The key {0, -1} is the argument pair the tests later pass to openByType.
    drive.paths[{0, -1}] = L"C:\\hid0";
    manager.setInterfaceReset([this](const std::wstring& serial) { resets.push_back(serial); });
  }

  CHIDHandleMgr manager;
  FakeRecord drive;
  std::vector<std::wstring> resets;
};

TEST_F(CHIDHandleMgrTest, DriveMutexesAreNamedAfterTheSerialAndSharedByName) {
  const auto hid = manager.getHIDMutex(L"Q5P0000000000001");
  ASSERT_TRUE(hid && hid->isValid());
  EXPECT_EQ(manager.getHIDMutex(L"Q5P0000000000001"), hid);
  EXPECT_EQ(manager.getMutexOf(L"KAV_SDK_HID_MUTEX_Q5P0000000000001"), hid);
  const auto composite = manager.getCompositeSwitchMutex(L"Q5P0000000000001");
  EXPECT_EQ(manager.getMutexOf(L"Q5_SDK_COMPOSITE_SWITCH_MUTEX_Q5P0000000000001"), composite);
  EXPECT_NE(composite, hid);
  EXPECT_NE(manager.getHIDMutex(L"Q5P0000000000002"), hid);

  // Opening the name reaches the same mutex.
  ASSERT_EQ(hid->acquire(), 0);
  const HANDLE byName = OpenMutexW(SYNCHRONIZE, FALSE, L"KAV_SDK_HID_MUTEX_Q5P0000000000001");
  ASSERT_NE(byName, nullptr);
  // A Windows mutex is recursive for its owning thread, so a wait here would succeed. Another
  // thread has to try, and the zero timeout makes it answer at once.
  std::thread([byName] { EXPECT_EQ(WaitForSingleObject(byName, 0), WAIT_TIMEOUT); }).join();
  EXPECT_EQ(hid->release(), 0);
  CloseHandle(byName);

  // A null serial gives a null mutex and one logged assertion per call, so the two calls leave two
  // equal expressions.
  cmdtest::AssertLog asserts;
  EXPECT_EQ(manager.getHIDMutex(nullptr), nullptr);
  EXPECT_EQ(manager.getCompositeSwitchMutex(nullptr), nullptr);
  EXPECT_EQ(asserts.expressions(), (std::vector<std::wstring>{L"szSerialNumber", L"szSerialNumber"}));
}

TEST_F(CHIDHandleMgrTest, ADrivesMutexLetsOneThreadInAtATime) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 50;
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Looked up concurrently: the registry's map takes its lock.
        const auto mutex = manager.getHIDMutex(L"SERIAL-A");
        // Digits follow the dash here, so these names never equal SERIAL-A. They make the lookups
        // add and find different keys while other threads do the same.
        const auto other = manager.getHIDMutex((L"SERIAL-" + std::to_wstring(t)).c_str());
        CNamedMutexLock lock(*mutex);
        ASSERT_TRUE(lock.isLocked());
        // fetch_add returns the count before the addition. Anything but 0 means another thread was
        // already between the two counter updates; the yield below gives such a thread a chance to
        // show up.
        if (inside.fetch_add(1) != 0) ++overlaps;
        std::this_thread::yield();
        inside.fetch_sub(1);
        ASSERT_TRUE(other);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST_F(CHIDHandleMgrTest, TheFirstRequestMakesTheCachedHandleAndResetsTheInterfaceOnce) {
  CDeviceHandle request(&drive, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  request.openByType(0, -1);
  const auto cached = manager.getCachedHandle(request);
  ASSERT_TRUE(cached && cached->isOpen());
  EXPECT_NE(cached->handle(), request.handle());
  EXPECT_EQ(resets, std::vector<std::wstring>{drive.serial});

  EXPECT_EQ(manager.getCachedHandle(request), cached);
  // A closed handle stays in the cache. The next request reopens the same object, and the reset
  // count stays at 1.
  cached->close();
  EXPECT_EQ(manager.getCachedHandle(request), cached);
  EXPECT_TRUE(cached->isOpen());
  EXPECT_EQ(resets.size(), 1u);
}

TEST_F(CHIDHandleMgrTest, TwoDrivesWithOneSerialGetTwoHandles) {
  // The copy keeps the serial and differs in its path alone, so a cache keyed by serial only would
  // return one handle for both drives.
  FakeRecord twin = drive;
  twin.paths[{0, -1}] = L"C:\\hid1";
  CDeviceHandle first(&drive, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDeviceHandle second(&twin, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  const auto a = manager.getCachedHandle(first);
  const auto b = manager.getCachedHandle(second);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(resets.size(), 2u);
}

TEST_F(CHIDHandleMgrTest, ADroppedHandleLivesOnWhileAUserHoldsIt) {
  std::shared_ptr<CDeviceHandle> inUse;
  {
    // The record it was made from goes away first.
    FakeRecord transient = drive;
    CDeviceHandle request(&transient, false, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
    request.openByType(0, -1);
    inUse = manager.getCachedHandle(request);
    request.close();
  }
  ASSERT_TRUE(inUse && inUse->isOpen());
  // The manager gives up its share here, but inUse still owns the object, so the OS handle must
  // stay usable and a later reopen must work without the destroyed record.
  manager.dropCachedHandle(drive.serial);
  const HANDLE os = inUse->handle();
  DWORD size = GetFileSize(os, nullptr);
  EXPECT_NE(size, INVALID_FILE_SIZE);
  inUse->close();
  const HANDLE reopened = inUse->openByType(0, -1);
  EXPECT_EQ(reopened, inUse->handle());
  EXPECT_TRUE(inUse->isOpen());
  inUse.reset();
  // Closing must fail because the number in os is no longer open: close() ended it, and the
  // destructor ended the reopened handle in case it had received the same number.
  EXPECT_FALSE(CloseHandle(os));

  // The dropped entry has to be made anew, which brings the resets to 2. After clear() the same
  // happens again, giving 3.
  CDeviceHandle again(&drive, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_TRUE(manager.getCachedHandle(again));
  EXPECT_EQ(resets.size(), 2u);
  manager.clear();
  EXPECT_TRUE(manager.getCachedHandle(again));
  EXPECT_EQ(resets.size(), 3u);
}

}  // namespace
