// The USB identity providers' cases over the letters of plugged drives,
// shared by the Windows worlds that choose different providers.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/DeviceParams.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "platform/VolumeManager.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "usbinfo/USBInfoParser.h"
#include "usbinfo/USBInfoText.h"

namespace usbinfotest {

inline std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

inline sim::DriveDescription q5WithMixedCaseSerial() {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = "Q5p00000000aBcDe";
  return description;
}

inline WCHAR letterOf(const sim::MachinePlug& plug, std::uint8_t lun) {
  const auto volume = platform::Machine::instance().volumes().volumeOf(plug.id(), lun);
  return volume ? volume->letter : 0;
}

inline vorn::CDeviceParams recordOf(WCHAR letter, const std::wstring& serial, DWORD types) {
  vorn::CDeviceParams record;
  if (letter) record.setDriveLetters(DWORD{1} << (letter - L'A'));
  record.setSerialNumber(serial.c_str());
  record.setInterfaceTypes(types);
  return record;
}

struct Expected {
  std::wstring serial;
  BYTE lun;
  std::wstring vendor;  // compared without regard to case
  std::wstring product;
  std::wstring revision;
  LONG vendorId;
  LONG productId;
};

// Every letter of a Q5 (removable and CD, a serial number in mixed case)
// and of another maker's drive gives the drive's identity through
// `provider`; with `interfaceDataOfRemovable` a removable volume's interface
// data must not be empty.
inline void expectIdentityOfEveryLetter(vorn::CUSBInfoParser& provider, bool interfaceDataOfRemovable) {
  using namespace vorn;
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::uint8_t lun;
    Expected expected;
  } cases[] = {
      {"q5 removable", q5WithMixedCaseSerial(), 0,
       {L"Q5p00000000aBcDe", 0, L"MORVENT", L"Q5_PELLOR", L"2.30", 0x5135, 0x0005}},
      {"q5 cd", q5WithMixedCaseSerial(), 1, {L"Q5p00000000aBcDe", 1, L"MORVENT", L"Q5_PELLOR", L"2.30", 0x5135, 0x0005}},
      {"other maker", sim::DriveDescription::other(), 0,
       {L"GEN000000001", 0, L"GENERIC", L"FLASH_DISK", L"1.00", 0x3F3F, 0x0001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Drive drive(c.description);
    sim::MachinePlug plug(drive);
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    const WCHAR letter = letterOf(plug, c.lun);
    ASSERT_NE(letter, 0);
    EXPECT_EQ(provider.getLunByDriveLetter(letter), c.expected.lun);
    const DWORD types = c.lun == 0 ? INTERFACE_REMOVABLE : INTERFACE_CDROM;
    CUSBInfo info;
    provider.getInfoByParams(recordOf(letter, L"", types), info);
    EXPECT_EQ(info.serialNumber, c.expected.serial);
    EXPECT_EQ(info.lun, c.expected.lun);
    EXPECT_EQ(UpperText(info.vendor), c.expected.vendor);
    EXPECT_EQ(UpperText(info.product), c.expected.product);
    EXPECT_EQ(info.revision, c.expected.revision);
    if (c.lun == 0 && interfaceDataOfRemovable) {
      EXPECT_FALSE(info.interfaceData.empty());
    }
    LONG vendorId = -1;
    LONG productId = -1;
    EXPECT_TRUE(provider.getVidPid(recordOf(letter, c.expected.serial, types), vendorId, productId));
    EXPECT_EQ(vendorId, c.expected.vendorId);
    EXPECT_EQ(productId, c.expected.productId);
  }
}

}  // namespace usbinfotest
