// The USB identity providers of Windows 2000 and XP against plugged drives:
// the provider chosen by platform and MountedDevices, the registry analyzer
// and the SetupAPI extractor over every letter of a Q5 and of another
// maker's drive, the serial forms the poll window asks with notification
// paths, and the Part's edge cases.
#include <gtest/gtest.h>

#include <memory>

#include "SdkMachineTest.h"
#include "TestSupport.h"
#include "UsbInfoCases.h"
#include "platform/OsProfile.h"
#include "usbinfo/RegistryAnalizerImplVista.h"
#include "usbinfo/USBInfoExtractorVista.h"

namespace {

using namespace vorn;
using namespace usbinfotest;

// Puts the providers on a machine that starts with the Windows XP profile and compares what they
// say about a drive with what the drive was made with. The tests that look up volumes plug a drive
// first and wait for plug and play to go idle, since letters and interface paths exist only after
// that. The registry tests depend on the MountedDevices values of the machine, so some tests
// delete or overwrite them first and then ask again. Providers are reached directly or through the
// slot that the platform code selects.
class UsbInfoXP : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsXP(2); }
  // Empties the key but does not delete it. It returns void because the ASSERT macros need that,
  // and a failed ASSERT leaves only this helper, not the calling test.
  static void clearMountedDevices() {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    WCHAR name[256];
    // Index 0 is asked every time because a deleted value moves the later ones down; counting up
    // would skip values. RegEnumValueW overwrites length with the size of the name it found, so it
    // goes back to 256 before the next call.
    for (DWORD length = 256; RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         length = 256)
      ASSERT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static std::wstring mountedDevicesValue(WCHAR letter) {
    return std::wstring(L"\\DosDevices\\") + letter + L":";
  }
};

TEST_F(UsbInfoXP, TheProviderFollowsThePlatformAndMountedDevices) {
  // The unique_ptr owns the slot. In chosen(13)->provider() the slot lives only to the end of that
  // statement, so the provider pointer is compared at once and not kept.
  const auto chosen = [](DWORD platformCode) -> std::unique_ptr<CUSBInfoProviderSlot> {
    return std::unique_ptr<CUSBInfoProviderSlot>(CUSBInfoProviderSlot::createForPlatform(platformCode, 0));
  };
  {
    sdktest::DebugCapture capture;
    // The capture sits in its own block so that it counts only the message of this one refused
    // code.
    EXPECT_EQ(chosen(5), nullptr);
    EXPECT_EQ(capture.linesWith(L"!\"OS not supported\"").size(), 1u);
  }
  for (DWORD code : {6u, 12u}) {
    // Codes 6 and 12 must both give the plain analyzer and 13 the Vista one, so the border lies
    // between 12 and 13. The second cast is what rules out the Vista class here.
    const auto slot = chosen(code);
    EXPECT_NE(dynamic_cast<CRegistryAnalizerImpl*>(slot->provider()), nullptr);
    EXPECT_EQ(dynamic_cast<CRegistryAnalizerImplVista*>(slot->provider()), nullptr);
  }
  EXPECT_NE(dynamic_cast<CRegistryAnalizerImplVista*>(chosen(13)->provider()), nullptr);

  clearMountedDevices();
  EXPECT_FALSE(HasMountedDevices());
  // Without MountedDevices values the choice falls to the extractors. They are shared instances,
  // so comparing addresses is enough.
  EXPECT_EQ(chosen(11)->provider(), &CUSBInfoExtractor::instance());
  EXPECT_EQ(chosen(13)->provider(), &CUSBInfoExtractorVista::instance());

  platform::OsProfile lockedDown = platform::OsProfile::windowsXP(2);
  lockedDown.administrator = false;
  lockedDown.mountedDevicesAdminOnly = true;
  // Here the rights keep MountedDevices from the user, and the outcome has to be the same as with
  // an emptied key.
  resetTo(lockedDown);
  EXPECT_FALSE(HasMountedDevices());
  EXPECT_EQ(chosen(11)->provider(), &CUSBInfoExtractor::instance());
}

TEST_F(UsbInfoXP, TheRegistryAnalyzerKnowsEveryLetter) {
  CRegistryAnalizerImpl analyzer;
  expectIdentityOfEveryLetter(analyzer, true);
}

TEST_F(UsbInfoXP, TheExtractorKnowsEveryLetter) { expectIdentityOfEveryLetter(CUSBInfoExtractor::instance(), true); }

TEST_F(UsbInfoXP, NotificationPathsGiveTheSerialNumberInItsCase) {
  CRegistryAnalizerImpl analyzer;
  CUSBInfoParser* providers[] = {&analyzer, &CUSBInfoExtractor::instance()};
  sim::Drive drive(q5WithMixedCaseSerial());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const auto removable = platform::Machine::instance().volumes().volumeOf(plug.id(), 0);
  const auto cd = platform::Machine::instance().volumes().volumeOf(plug.id(), 1);
  ASSERT_TRUE(removable && cd);
  for (CUSBInfoParser* provider : providers) {
    // 7 is neither of the expected numbers, so a provider that leaves lun unwritten fails the
    // check.
    BYTE lun = 7;
    EXPECT_EQ(provider->extractRemovableInfo(removable->interfacePath, lun), L"Q5p00000000aBcDe");
    EXPECT_EQ(lun, 0);
    EXPECT_EQ(provider->getSerialByDevicePath(cd->interfacePath, lun), L"Q5p00000000aBcDe");
    EXPECT_EQ(lun, 1);
  }
}

TEST_F(UsbInfoXP, ACompositeDriveMatchesAnyRecordAndAStorageOnlyOneNoHidRecord) {
  sim::DriveDescription storageOnly = sim::DriveDescription::q5();
  // This flag is the only difference from q5(), so the HID record's miss below comes from it
  // alone.
  storageOnly.identity.usb.composite = false;
  const struct {
    const char* name;
    sim::DriveDescription description;
    DWORD types;
    bool found;
  } cases[] = {
      {"composite, HID record", sim::DriveDescription::q5(), INTERFACE_HID, true},
      {"composite, removable record", sim::DriveDescription::q5(), INTERFACE_REMOVABLE, true},
      {"composite, removable and HID record", sim::DriveDescription::q5(), INTERFACE_REMOVABLE | INTERFACE_HID, true},
      {"storage-only, HID record", storageOnly, INTERFACE_HID, false},
      {"storage-only, removable record", storageOnly, INTERFACE_REMOVABLE, true},
  };
  CRegistryAnalizerImpl analyzer;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Drive drive(c.description);
    sim::MachinePlug plug(drive);
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    LONG vendorId = -1;
    LONG productId = -1;
    EXPECT_EQ(analyzer.getVidPid(recordOf(0, wide(c.description.identity.serial), c.types), vendorId, productId),
              c.found);
    if (c.found) {
      EXPECT_EQ(productId, 0x0005);
    }
  }
}

TEST_F(UsbInfoXP, TheLookupsOfThePartsEdgeCasesFindNothing) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  const WCHAR cdLetter = letterOf(plug, 1);
  const auto removable = platform::Machine::instance().volumes().volumeOf(plug.id(), 0);
  ASSERT_TRUE(cdLetter && removable);

  // A CD letter whose MountedDevices text has no "#CDROM".
  CRegistryAnalizerImpl analyzer;
  // Asked once with the machine's own text, to show that the unknown LUN further down comes from
  // the replaced text.
  EXPECT_EQ(analyzer.getLunByDriveLetter(cdLetter), 1);
  const std::wstring text = L"\\??\\USBSTOR#Other&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30#Q5P0000000000001&1#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  // The size counts only the characters, so the stored value has no terminating null.
  ASSERT_EQ(RegSetValueExW(key, mountedDevicesValue(cdLetter).c_str(), 0, REG_BINARY,
                           reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() * sizeof(WCHAR))),
            ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(analyzer.getLunByDriveLetter(cdLetter), CUSBInfo::LUN_UNKNOWN);

  // A volume path without "&RM".
  std::wstring path = removable->interfacePath;
  // If the path had no "&RM", find() would give npos and erase() would throw, so the test cannot
  // pass on an unchanged path.
  path.erase(path.find(L"&RM"), 3);
  CUSBInfo info;
  CUSBInfoExtractor::instance().extractRemovableInfo(path, info);
  EXPECT_TRUE(info.serialNumber.empty());
  EXPECT_EQ(info.lun, CUSBInfo::LUN_UNKNOWN);
}

}  // namespace
