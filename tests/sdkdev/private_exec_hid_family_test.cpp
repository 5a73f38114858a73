// A process without privilege O: private commands go by HID reports, and
// only to drives that have a HID interface.
#include <gtest/gtest.h>

#include <memory>
#include <windows.h>

#include "CommandTestSupport.h"
#include "commands/DiskInterfaceNotSupported.h"
#include "commands/PrivateCommand.h"
#include "core/SimpleSingleton.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "transport/PrivateExecHID.h"
#include "transport/PrivateExecNotAllowed.h"
#include "transport/VersionFactory.h"

namespace {

using namespace vorn;

platform::OsProfile limitedUser() {
  platform::OsProfile profile = platform::OsProfile::windowsXP(2);
  profile.administrator = false;
  return profile;
}

// Both records describe the same plugged drive and differ only in the HID interface flag, so any
// difference in how commands are sent comes from that flag.
class HidFamily : public testing::Test {
 protected:
  void SetUp() override {
    // Windows and machine are reset before the plug is made, so that the drive is plugged into the
    // fresh machine with the limited user's profile.
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(limitedUser());
    platform::Machine::instance().clock().setScale(1000.0);
    plug = std::make_unique<sim::MachinePlug>(drive);
    // One bit for each drive letter, counted from A: a volume on D sets bit 3, which is 8.
    volumeOnly.mask = 1u << (plug->letter(0) - L'A');
    volumeOnly.types = INTERFACE_REMOVABLE | INTERFACE_CDROM;
    volumeOnly.traits = &blocks;
    volumeOnly.paths[{0, -1}] = std::wstring(L"\\\\.\\") + plug->letter(0) + L":";
    // Copied once the other fields are filled in; a field set on volumeOnly after this line would
    // be missing from withHid.
    withHid = volumeOnly;
    withHid.types |= INTERFACE_HID;
  }
  void TearDown() override { plug.reset(); }

  CVersionFactory& factory() { return TSimpleSingleton<CVersionFactory, 1>::instance(); }

  sim::Drive drive{sim::DriveDescription::q5()};
  std::unique_ptr<sim::MachinePlug> plug;
  // The records hold only a pointer to this object, so it is declared before them and destroyed
  // after them.
  cmdtest::FamilyBlocks blocks{cmdtest::FamilyBlocks::Q5};
  cmdtest::FakeRecord volumeOnly;
  cmdtest::FakeRecord withHid;
};

TEST_F(HidFamily, ADriveWithoutAHidInterfaceGetsNothingSent) {
  EXPECT_EQ(factory().getTransportFamily(), TRANSPORT_HID);
  CDeviceHandle volume(&volumeOnly, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(dynamic_cast<CPrivateExecNotAllowed*>(&factory().getPrivateExec(volume)), nullptr);
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  EXPECT_FALSE(ExecutePrivateCommand(volume, version));
  // The refusal is tried with data going out as well as in; the empty journal then shows that
  // neither command reached the drive.
  CQ5PrivateCommand write(2048, 0x42, DIRECTION_OUT, NO_LUN, 0);
  EXPECT_FALSE(ExecutePrivateCommand(volume, write));
  EXPECT_EQ(drive.journal().size(), 0u);

  CDeviceHandle hid(&withHid, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_NE(dynamic_cast<CPrivateExecHID*>(&factory().getPrivateExec(hid)), nullptr);
}

TEST_F(HidFamily, TheDiskInterfaceIsTheFirstRequestingDrivesOwn) {
  CDeviceHandle first(&withHid, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDiskInterface* disk = factory().getDiskInterface(first);
  EXPECT_NE(dynamic_cast<CDiskInterfaceNotSupported*>(disk), nullptr);
  // This record has neither traits nor paths, yet it gets the same object. The factory does not
  // choose again for a second drive, so the drive that asks first decides.
  cmdtest::FakeRecord withoutTraits;
  CDeviceHandle other(&withoutTraits, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(factory().getDiskInterface(other), disk);
}

}  // namespace
