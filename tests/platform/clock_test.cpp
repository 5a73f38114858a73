/*
 * Checks that scaled time, tick-count wrap, handle closing and the last error behave as Win32
 * callers expect, using local clocks except where GetTickCount and Sleep need the machine's shared
 * one.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/HandleTable.h"
#include "platform/Machine.h"
#include "win/Synch.h"
#include "win/Errors.h"

namespace {

TEST(Clock, ScaledTimeRunsFasterThanRealTime) {
  platform::Clock clock;
  clock.setScale(1000.0);
  const auto before = clock.nowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GE(clock.nowMs() - before, 5000u);
  EXPECT_LE(clock.toReal(60000), std::chrono::milliseconds(61));
}

TEST(Clock, TheTickCountWrapsAfterItsStartValue) {
  auto& clock = platform::Machine::instance().clock();
  clock.setScale(100.0);
  // Starts 1001 ms before the 32-bit wrap, so sleeping 2000 ms brings the low 32 bits to at least
  // 999, while nowMs keeps counting in 64 bits.
  clock.setNow(0xFFFFFFFFull - 1000);
  const DWORD before = GetTickCount();
  EXPECT_GE(before, 0xFFFFFFFFu - 1000);
  Sleep(2000);
  const DWORD after = GetTickCount();
  EXPECT_LT(after, before) << "wrapped";
  EXPECT_GE(static_cast<DWORD>(after - before), 2000u) << "the unsigned difference still counts";
  EXPECT_GE(clock.nowMs(), 0x100000000ull);
  // The clock belongs to the process-wide machine, so later tests would otherwise inherit this
  // time and scale.
  clock.reset();
}

TEST(Clock, InfiniteDeadlineNeverComes) {
  platform::Clock clock;
  EXPECT_EQ(clock.deadlineAfter(INFINITE), std::chrono::steady_clock::time_point::max());
}

TEST(HandleTable, ClosingTwiceFailsWithoutCrash) {
  auto& table = platform::HandleTable::instance();
  HANDLE h = table.insert(std::make_shared<platform::KernelObject>());
  ASSERT_NE(h, nullptr);
  EXPECT_NE(table.lookup(h), nullptr);
  EXPECT_TRUE(table.close(h));
  EXPECT_FALSE(table.close(h));
  EXPECT_EQ(table.lookup(h), nullptr);
}

TEST(LastError, IsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(ERROR_FILE_NOT_FOUND);
  }).join();
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
