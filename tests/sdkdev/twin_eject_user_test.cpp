// The twin service's reconnect after an eject in a process without
// privileges (Windows XP, no administrator rights): a service made on a
// record of a KAV drive ejects its CD, which comes back.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KavFixture.h"
#include "kav/TwinImpl.h"
#include "traits/VendorDeviceTraitsKAV.h"

namespace {

using namespace vorn;

class KavTwinEject : public sdktest::KavDriveTest {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
};

TEST_F(KavTwinEject, WithoutPrivilegesTheCdIsEjectedAndComesBack) {
  // The CD stays away longer than the reconnect waits (20 s).
  m_kav = std::make_unique<sim::Drive>(sim::DriveDescription::kav());
  m_plug = plug(*m_kav, {.cdReturnMs = 30000});
  settle();
  listen(recorder());
  drain();
  const std::wstring cdRoot = std::wstring{m_plug->letter(1)} + L":\\";
  ASSERT_EQ(GetDriveTypeW(cdRoot.c_str()), static_cast<UINT>(DRIVE_CDROM));
  CDeviceParams record;
  record.setSerialNumber(L"KAV0000000000001");
  record.setDriveLetters(DWORD{1} << (m_plug->letter(0) - L'A') | DWORD{1} << (m_plug->letter(1) - L'A'));
  record.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
  const std::wstring volume = std::wstring(L"\\\\.\\") + m_plug->letter(0) + L":";
  record.setPath(volume.c_str(), PATH_DEFAULT);
  record.setFirmwareVersion(CVersion(L"4.30"));
  CUFDImpl device(record);
  kav::CTwinImpl twin(&device);

  sdktest::RecordingCallback done;
  ASSERT_EQ(twin.reconnectAfterEject(&done), STATUS_OK);
  const auto results = done.waitResults();
  ASSERT_EQ(results.size(), 1u) << "one completion";
  EXPECT_TRUE(results[0].error) << "a process that does not identify the drive sees no reconnect";
  EXPECT_EQ(m_plug->letter(1), L'\0') << "the CD was ejected";
  settle();
  EXPECT_EQ(GetDriveTypeW(cdRoot.c_str()), static_cast<UINT>(DRIVE_CDROM)) << "and came back";
  EXPECT_FALSE(sdktest::reconnects().find(device.serialNumber()));
}

}  // namespace
