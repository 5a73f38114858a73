#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "core/MutexLock.h"
#include "core/NullMutex.h"
#include "core/SimpleSingleton.h"
#include "core/Singleton.h"
#include "core/ThreadMutex.h"

namespace {

using vorn::CNullMutex;
using vorn::CThreadMutex;
using vorn::TSimpleSingleton;
using vorn::TSingleton;

// Says at destruction who it was, on stderr, where the death test reads it.
template <char Name>
struct Announcer {
  ~Announcer() { std::fputc(Name, stderr); }
};

void createAndExit() {
  TSingleton<Announcer<'L'>, CThreadMutex, 0xFFFFFFFFu>::instance();  // stands for the logger
  TSimpleSingleton<Announcer<'A'>, 1>::instance();
  TSingleton<Announcer<'T'>, CNullMutex, 2>::instance();
  TSimpleSingleton<Announcer<'B'>, 1>::instance();
  TSingleton<Announcer<'C'>, CThreadMutex, 1>::instance();
  TSimpleSingleton<Announcer<'A'>, 1>::instance();  // exists: not registered again
  TSimpleSingleton<Announcer<'Z'>, 0>::instance();
  std::fputc('|', stderr);
  std::exit(0);
}

TEST(SingletonLongevity, ExitDestroysSmallestLongevityFirstAndEqualOnesInReverse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(createAndExit(), testing::ExitedWithCode(0), "^\\|ZCBATL$");
}

struct Counted {
  Counted() { ++constructions; }
  static inline std::atomic<int> constructions{0};
};

TEST(TSingleton, ThreadsRacingForTheFirstInstanceGetOne) {
  constexpr int kThreads = 16;
  std::atomic<bool> go{false};
  std::vector<Counted*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      seen[i] = &TSingleton<Counted, CThreadMutex, 1>::instance();
    });
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(Counted::constructions.load(), 1);
  EXPECT_EQ(std::set<Counted*>(seen.begin(), seen.end()).size(), 1u);
}

TEST(CThreadMutex, IsRecursiveForItsOwnerAndBusyForOthers) {
  CThreadMutex mutex;
  ASSERT_EQ(mutex.acquire(), 0);
  ASSERT_EQ(mutex.tryAcquire(), 0);
  int fromOtherThread = 0;
  std::thread([&] { fromOtherThread = mutex.tryAcquire(); }).join();
  EXPECT_EQ(fromOtherThread, -1);
  EXPECT_EQ(mutex.release(), 0);
  EXPECT_EQ(mutex.release(), 0);
  std::thread([&] {
    fromOtherThread = mutex.tryAcquire();
    if (fromOtherThread == 0) mutex.release();
  }).join();
  EXPECT_EQ(fromOtherThread, 0);
}

TEST(CMutexLock, SerialisesItsScope) {
  CThreadMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        vorn::CMutexLock lock(mutex);
        ++counter;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
