// A Windows XP SP2 process without administrator rights, so without
// privilege O: the CD image is refused before anything reaches the drive,
// and a private area is made and formatted over HID, sector by sector.
#include <gtest/gtest.h>

#include <unistd.h>

#include <windows.h>

#include "HidRecord.h"
#include "Q5ServicesFixture.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "os/PlatformFactory.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "q5/CDServiceImpl.h"
#include "q5/PrivateAreaImpl.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/DriveHandle.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/HIDHandleMgr.h"

namespace {

using namespace vorn;
using namespace q5test;

// The machine profile is set once for the suite and the scratch folder is made anew for each test,
// so a test starts with an empty folder but shares the process-wide singletons with the others.
class UserModeServices : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    // This checks the precondition of the test below: its STATUS_NOT_ADMIN has to come from the
    // missing privilege.
    ASSERT_FALSE((TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O)));
  }
  void SetUp() override {
    // The process id keeps the folders of test processes running side by side apart. A folder left
    // behind under a reused id is removed before the new one is made.
    m_folder = fs::temp_directory_path() / ("qb-q5user-" + std::to_string(::getpid()));
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override { fs::remove_all(m_folder); }

  template <class Service>
  static Service& service(CUFDImpl& device) {
    return dynamic_cast<Service&>(*device.queryService(MakeServiceName(Service::SERVICE_ID)));
  }
  static CDomainAddress domain(BYTE index) {
    CDomainConfiguration configuration;
    configuration.setDomainIndex(index);
    return CDomainAddress(configuration);
  }

  fs::path m_folder;
};

TEST_F(UserModeServices, TheCdImageIsRefusedAndAPrivateAreaIsFormattedOverHid) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  // LUN 0 is kept in a file so that fsck can read the finished partitions from the host.
  description.luns[0].file = m_folder / "lun0.img";
  sim::Drive drive(description);
  sim::MachinePlug plug(drive);
  CVendorDeviceTraitsQ5 traits;
  const CDeviceParams record = sdkdevtest::hidRecordOf(drive, traits);
  {
    CUFDImpl device(record);
    CDomainAddress cd = domain(kCd);
    const std::vector<BYTE> image(2048, 0x5A);
    // Clearing the journal here means that an entry found after burnImage can come from that call
    // alone, not from the device's construction.
    drive.journal().clear();
    EXPECT_EQ(service<q5::CCDServiceImpl>(device).burnImage(cd, image.data(), 2048, nullptr), STATUS_NOT_ADMIN);
    EXPECT_TRUE(drive.journal().entries().empty());

    CPrivateAreaConfig config;
    config.setPassword(L"user secret");
    config.setSize(16 * 1024 * 1024);
    config.setSafeAreaLabel(L"SAFE");
    config.setPublicAreaLabel(L"OPEN");
    CDomainAddress removable = domain(kRemovable);
    CDriveHandle handle(device);
    ASSERT_EQ(service<q5::CPrivateAreaImpl>(device).configure(handle, removable, config, nullptr, nullptr, false, true),
              STATUS_OK);
    std::size_t sectorWrites = 0;
    for (const sim::JournalEntry& e : drive.journal().entries()) {
      // 0x2A is WRITE(10), the command of ordinary volume writes. The sectors have to arrive by
      // vendor command 0x6A instead, which is counted below.
      EXPECT_NE(e.opcode(), 0x2A) << "no SCSI write";
      if (e.vendorCode == 0x6A) ++sectorWrites;
    }
    EXPECT_GT(sectorWrites, 0u);
    // The 16 MiB private area is 32768 sectors of 512 bytes, so the public part of the 131072
    // sectors ends at 98304, where the private one starts.
    const ToolRun publicFat = fsckPartition(m_folder / "lun0.img", m_folder, 0, 98304);
    EXPECT_EQ(publicFat.status, 0) << publicFat.output;
    const ToolRun privateFat = fsckPartition(m_folder / "lun0.img", m_folder, 98304, 32768);
    EXPECT_EQ(privateFat.status, 0) << privateFat.output;
  }
  // The handle manager is a singleton, so a handle it caches for this serial number would outlive
  // the drive. It is dropped after the device's scope has closed and while the drive is still
  // plugged in.
  TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(record.serialNumber());
}

}  // namespace
