// The swap of a KAV drive to its disk on Windows XP without administrator
// rights: the volume serial of the drive's disk becomes a second key of the
// reconnect while it runs, and no key is left after it; a sector 0 without
// a terminated type text gives no key.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "ReconnectFixture.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;

struct SectorCase {
  const char* name;
  std::vector<std::uint8_t> sector;
  std::optional<std::wstring> alias;
};

// A FAT16 boot sector whose volume serial is 0x12345678.
std::vector<std::uint8_t> fat16BootSector() {
  std::vector<std::uint8_t> sector(512, 0);
  const std::uint8_t serial[] = {0x78, 0x56, 0x34, 0x12};
  std::copy(std::begin(serial), std::end(serial), sector.begin() + 39);
  const char type[] = "FAT16   ";
  std::copy(type, type + 8, sector.begin() + 54);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

class KavSwapToDisk : public sdktest::ReconnectTest, public testing::WithParamInterface<SectorCase> {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
  void TearDown() override {
    ReconnectTest::TearDown();
    m_plug.reset();
  }

  sim::Drive m_kav{sim::DriveDescription::kav()};
};

TEST_P(KavSwapToDisk, TheVolumeSerialIsASecondKeyWhileTheSwapRuns) {
  const std::vector<std::uint8_t>& sector = GetParam().sector;
  ASSERT_TRUE(m_kav.writeLun(0, 0, sector));
  CUFDImpl* device = connect(m_kav);
  ASSERT_NE(device, nullptr);
  const std::wstring alias = GetParam().alias.value_or(L"305419896");
  std::mutex mutex;
  std::optional<bool> aliasWhileSwapping;
  const auto listener = m_kav.addDetachListener([&](const sim::DetachEvent&) {
    std::lock_guard lock(mutex);
    aliasWhileSwapping = sdktest::reconnects().find(alias);
  });
  sdktest::RecordingCallback callback;
  auto handle = std::make_unique<CDeviceHandle>(device, true, GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_TRUE(CSDKUtils::ReconnectAsRemovable(handle, *device, &callback));
  EXPECT_EQ(handle, nullptr);
  const std::vector<sdktest::RecordingCallback::Result> results = callback.waitResults();
  m_kav.removeDetachListener(listener);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_OK);
  std::lock_guard lock(mutex);
  ASSERT_TRUE(aliasWhileSwapping.has_value()) << "the drive was swapped";
  EXPECT_EQ(*aliasWhileSwapping, GetParam().alias.has_value());
  EXPECT_FALSE(sdktest::reconnects().find(alias));
  EXPECT_FALSE(sdktest::reconnects().find(device->serialNumber()));
}

INSTANTIATE_TEST_SUITE_P(
    SectorZero, KavSwapToDisk,
    testing::Values(SectorCase{"Fat16BootSector", fat16BootSector(), L"305419896"},
                    // No zero byte ends the search: it stops at the sector's end.
                    SectorCase{"UnterminatedText", std::vector<std::uint8_t>(512, 'F'), std::nullopt}),
    [](const testing::TestParamInfo<SectorCase>& info) { return info.param.name; });

}  // namespace
