/*
 * Checks that the platform factory builds one object per slot, hands the same pointer to
 * concurrent callers and destroys what it built. PathBuilder stands in as the slot type and counts
 * creator calls and destructions in static counters, which the slot test zeroes first. The second
 * test builds a fresh factory for each simulated Windows and compares its family answers. In both,
 * the machine must be reset to a profile before the factory is constructed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>
#include <windows.h>

#include "os/PlatformFactory.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"

namespace {

using platform::OsProfile;
using vorn::CPlatformFactory;

// A per-version object as later parts plug them in.
struct PathBuilder {
  // The counter goes up before the null case, so it counts calls to the creator and not objects.
  static PathBuilder* createForPlatform(DWORD platformCode, unsigned index) {
    ++created;
    return index == 7 ? nullptr : new PathBuilder{platformCode, index};
  }
  ~PathBuilder() { ++destroyed; }

  DWORD platformCode;
  unsigned index;
  static inline std::atomic<int> created{0};
  static inline std::atomic<int> destroyed{0};
};

TEST(CPlatformFactorySlots, BuildEachSlotOnceAndOwnIt) {
  platform::Machine::instance().reset(OsProfile::windowsXP(3));
  PathBuilder::created = 0;
  PathBuilder::destroyed = 0;
  {
    CPlatformFactory factory;
    constexpr int kThreads = 8;
    std::vector<PathBuilder*> seen(kThreads);
    std::vector<std::thread> threads;
    // Each thread writes its own vector element, so no lock is needed; t is captured by value
    // because the loop goes on changing it.
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { seen[t] = factory.getSlot<PathBuilder>(2); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<PathBuilder*>(seen.begin(), seen.end()).size(), 1u);
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0]->platformCode, 12u);
    EXPECT_EQ(seen[0]->index, 2u);

    PathBuilder* other = factory.getSlot<PathBuilder>(3);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, seen[0]);
    EXPECT_EQ(factory.getSlot<PathBuilder>(), factory.getSlot<PathBuilder>(0));
    // Slots 2, 3 and the default 0 were built, one creator call for each.
    EXPECT_EQ(PathBuilder::created.load(), 3);

    // A creator that builds nothing is asked again next time.
    EXPECT_EQ(factory.getSlot<PathBuilder>(7), nullptr);
    EXPECT_EQ(factory.getSlot<PathBuilder>(7), nullptr);
    EXPECT_EQ(PathBuilder::created.load(), 5);
    EXPECT_EQ(PathBuilder::destroyed.load(), 0);
  }
  // Five creator calls but three objects: both calls for slot 7 returned null.
  EXPECT_EQ(PathBuilder::destroyed.load(), 3);
}

TEST(CPlatformFactory, FamilyTestsFollowThePlatformCode) {
  // Reconnect counting is no plain version threshold: 98 SE has it, the later Me and NT 4 do not,
  // and Windows 2000 gains it at SP3.
  const struct {
    const char* name;
    OsProfile profile;
    bool nt;
    bool reconnectCounting;
  } cases[] = {
      {"98", OsProfile::windows98(false), false, false},     {"98 SE", OsProfile::windows98(true), false, true},
      {"Me", OsProfile::windowsMe(), false, false},          {"NT 4", OsProfile::windowsNT4(), true, false},
      {"2000 SP2", OsProfile::windows2000(2), true, false},  {"2000 SP3", OsProfile::windows2000(3), true, true},
      {"2000 SP4", OsProfile::windows2000(4), true, true},   {"XP SP2", OsProfile::windowsXP(2), true, true},
      {"Vista", OsProfile::windowsVista(), true, true},      {"unknown", OsProfile::windows2000(0), true, false},
  };
  for (const auto& c : cases) {
    platform::Machine::instance().reset(c.profile);
    const CPlatformFactory factory;
    EXPECT_EQ(factory.isNTFamily(), c.nt) << c.name;
    EXPECT_EQ(factory.isReconnectCountingPlatform(), c.reconnectCounting) << c.name;
  }
}

}  // namespace
