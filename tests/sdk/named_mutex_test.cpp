// The Win32 named mutex wrapper and its scoped lock.
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <windows.h>

#include "core/NamedMutex.h"
#include "core/NamedMutexLock.h"
#include "platform/Machine.h"

namespace {

using vorn::CNamedMutex;
using vorn::CNamedMutexLock;

// The machine is one process-wide instance, so it is reset on both sides of a test instead of
// trusting what a neighbour left behind.
class NamedMutexTest : public testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
  void TearDown() override { platform::Machine::instance().reset(); }
};

TEST_F(NamedMutexTest, RecursiveForTheOwnerWithOneReleaseEach) {
  CNamedMutex mutex(L"Q5_SDK_COMPOSITE_SWITCH_MUTEX_S1");
  ASSERT_TRUE(mutex.isValid());
  EXPECT_EQ(mutex.acquire(), 0);
  // A Win32 mutex is recursive for its owning thread: this second acquire returns at once and
  // raises the count to two, so the third release below is one too many.
  EXPECT_EQ(mutex.acquire(), 0);
  EXPECT_EQ(mutex.release(), 0);
  EXPECT_EQ(mutex.release(), 0);
  errno = 0;
  EXPECT_EQ(mutex.release(), -1);
  EXPECT_EQ(errno, static_cast<int>(ERROR_NOT_OWNER));
}

TEST_F(NamedMutexTest, AnAbandonedMutexCountsAsAcquired) {
  CNamedMutex mutex(L"KAV_SDK_HID_MUTEX_S1");
  // The thread ends while still holding the mutex, which abandons it. Windows then grants the next
  // waiter ownership with a special wait result, and the wrapper has to report that as 0.
  std::thread owner([] {
    CNamedMutex same(L"KAV_SDK_HID_MUTEX_S1");
    EXPECT_EQ(same.acquire(), 0);
  });
  owner.join();
  EXPECT_EQ(mutex.acquire(), 0);
  EXPECT_EQ(mutex.release(), 0);
}

// The default name is one mutex; a lock that cannot be had in time is not held.
TEST_F(NamedMutexTest, AFailedAcquireIsNotHeld) {
  platform::Machine::instance().clock().setScale(1e5);
  CNamedMutex owner;
  ASSERT_EQ(owner.acquire(), 0);
  // The wait needs a second thread, since the owner's own thread would simply acquire again.
  std::thread waiter([] {
    CNamedMutex same(L"___KAV_MUTEX_DEFAULT_NAME");
    errno = 0;
    EXPECT_EQ(same.acquire(), -1);
    EXPECT_EQ(errno, static_cast<int>(ERROR_TIMEOUT));
    CNamedMutexLock lock(same);
    EXPECT_FALSE(lock.isLocked());
  });
  waiter.join();
  EXPECT_EQ(owner.release(), 0);
}

TEST_F(NamedMutexTest, WithoutAMutexEveryCallFails) {
  // A backslash in a kernel object name separates a namespace prefix, so this name cannot be
  // created.
  CNamedMutex refused(L"Bad\\Name");
  EXPECT_FALSE(refused.isValid());
  errno = 0;
  EXPECT_EQ(refused.acquire(), -1);
  EXPECT_EQ(errno, static_cast<int>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(refused.release(), -1);
  CNamedMutexLock lock(refused);
  EXPECT_FALSE(lock.isLocked());
}

TEST_F(NamedMutexTest, TheLockReleasesWhatItHeld) {
  CNamedMutex mutex(L"__Q5_SDK_HIDDEN_AREA_LOCK__S1");
  {
    CNamedMutexLock lock(mutex);
    EXPECT_TRUE(lock.isLocked());
  }
  // Another thread has to try: on this one a leaked lock would go unnoticed, as acquiring again
  // would succeed.
  std::thread other([] {
    CNamedMutex same(L"__Q5_SDK_HIDDEN_AREA_LOCK__S1");
    CNamedMutexLock lock(same);
    EXPECT_TRUE(lock.isLocked());
  });
  other.join();
}

}  // namespace
