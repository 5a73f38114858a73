// A process without administrator rights marks the drives it has seen under
// the user's key.
#include <gtest/gtest.h>

#include "core/DeviceParams.h"
#include "discovery/RegistryHandler.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

bool keyExists(HKEY root, LPCWSTR path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The profile must lose its administrator right before the machine is reset with it, and the reset
// must come before SDK::init, so that the SDK starts as an ordinary user's process.
TEST(ArrivalUserMarks, TheMarkGoesUnderTheUsersSoftwareKey) {
  platform::OsProfile profile = platform::OsProfile::windowsXP(2);
  profile.administrator = false;
  platform::Machine::instance().reset(profile);
  ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  CDeviceParams drive;
  drive.setVendorString(L"Vorn");
  drive.setSerialNumber(L"X1");
  drive.setVendorID(0x1A2B);
  drive.setProductID(0x00C3);
  drive.setInterfaceTypes(1);
  EXPECT_TRUE(CRegistryHandler::markDeviceSeen(drive));
  EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, L"Software\\1a2b\\X1\\c3\\1"));
  // Not even the vendor's level exists here, so no part of the mark went to the machine's key.
  EXPECT_FALSE(keyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\1a2b"));
  // The lookup needs no hint about the place: it finds the mark under the user's key.
  EXPECT_TRUE(CRegistryHandler::isDeviceSeen(drive));
  SDK::fini();
}

}  // namespace
