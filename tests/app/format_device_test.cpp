// The device manager's format after a reconfiguration, on drives whose
// LUNs are host files that fsck.fat and mtools read: the data domains of a
// two-domain layout are formatted, a CD domain and other layouts are not.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "DeviceManagerFixture.h"
#include "LunFileTools.h"

namespace {

namespace fs = std::filesystem;

using apptest::quoted;
using apptest::run;
using apptest::ToolRun;

class FormatDevice : public apptest::DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    m_folder = fs::path(QB_TEST_BINARY_DIR) / ("format-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    DeviceManagerTest::TearDown();
    fs::remove_all(m_folder);
  }

  // A platform drive of those LUNs, each in a file of the folder.
  sim::Drive& plugFiles(std::vector<sim::LunDescription> luns) {
    sim::DriveDescription description = apptest::driveOf(apptest::Brand::Platform, "FORMAT0001");
    for (std::size_t i = 0; i < luns.size(); ++i) luns[i].file = lunFile(i);
    description.luns = std::move(luns);
    return plug(description);
  }
  fs::path lunFile(std::size_t lun) const { return m_folder / ("lun" + std::to_string(lun) + ".img"); }

  // The volume of a LUN's file: its first partition, or the whole file.
  // fsck.fat's verdict, and minfo's.
  std::pair<ToolRun, ToolRun> check(std::size_t lun) const {
    const fs::path volume = m_folder / ("volume" + std::to_string(lun) + ".img");
    apptest::cutVolume(lunFile(lun), volume);
    return {run("fsck.fat -n " + quoted(volume)), run("minfo -i " + quoted(volume) + " ::")};
  }
  static std::size_t writes(const sim::Drive& drive, std::uint8_t lun) {
    std::size_t count = 0;
    for (const sim::JournalEntry& entry : drive.journal().entries())
      if ((entry.opcode() == 0x2A || entry.vendorCode == 0x6A) && entry.lun == lun) ++count;
    return count;
  }

  fs::path m_folder;
};

constexpr std::uint64_t kRemovable = 32 * 2048;  // 32 MiB of 512-byte sectors
constexpr std::uint64_t kCd = 2048;              // 4 MiB of 2048-byte blocks

TEST_F(FormatDevice, ARemovableAndACdDomainFormatOnlyDomainZero) {
  sim::Drive& drive = plugFiles({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(1));
  ASSERT_TRUE(waitForMountPoints(manager.GetConnectedDevices().front()));
  ASSERT_TRUE(manager.FormatDevice(manager.GetConnectedDevices().front()));
  const auto [fsck, minfo] = check(0);
  EXPECT_EQ(fsck.status, 0) << fsck.output;
  EXPECT_EQ(minfo.status, 0) << minfo.output;
  EXPECT_EQ(writes(drive, 1), 0u);
}

TEST_F(FormatDevice, TwoRemovableDomainsAreBothFormatted) {
  plugFiles({sim::LunDescription::removable(kRemovable), sim::LunDescription::removable(kRemovable)});
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(1));
  ASSERT_TRUE(waitForMountPoints(manager.GetConnectedDevices().front()));
  ASSERT_TRUE(manager.FormatDevice(manager.GetConnectedDevices().front()));
  for (std::size_t lun : {0u, 1u}) {
    SCOPED_TRACE(lun);
    const auto [fsck, minfo] = check(lun);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(minfo.status, 0) << minfo.output;
  }
}

TEST_F(FormatDevice, ThreeDomainsAreNotFormattedAndFail) {
  sim::Drive& drive = plugFiles({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd),
                                 sim::LunDescription::removable(kRemovable)});
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(1));
  ASSERT_TRUE(waitForMountPoints(manager.GetConnectedDevices().front()));
  EXPECT_FALSE(manager.FormatDevice(manager.GetConnectedDevices().front()));
  for (std::uint8_t lun : {0, 1, 2}) EXPECT_EQ(writes(drive, lun), 0u) << int{lun};
  EXPECT_NE(check(0).first.status, 0);  // never a FAT volume
}

}  // namespace
