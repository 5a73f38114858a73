// The twin service's reconnect after an eject in a process without
// privileges (Windows XP, no administrator rights): a service made on a
// record of a KAV drive ejects its CD, which comes back, and the reconnect
// ends by whether it came back within its wait.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "KavFixture.h"
#include "kav/TwinImpl.h"
#include "platform/Clock.h"
#include "platform/Machine.h"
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

// The reconnect waits 20 s for the CD: one back sooner completes it, one
// away longer ends it with 300; either way the CD comes back.
struct EjectCase {
  const char* name;
  std::uint32_t cdReturnMs;
  bool error;
};

class KavTwinEjectReturn : public KavTwinEject, public testing::WithParamInterface<EjectCase> {};

TEST_P(KavTwinEjectReturn, WithoutPrivilegesTheCdIsEjectedAndTheReconnectEndsByItsReturn) {
  const EjectCase& c = GetParam();
  m_kav = std::make_unique<sim::Drive>(sim::DriveDescription::kav());
  m_plug = plug(*m_kav, {.cdReturnMs = c.cdReturnMs});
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

  // The 20 s bound is what the longer absence tests; for the quick return
  // it runs in real time, which a loaded host cannot outrun.
  platform::Clock& clock = platform::Machine::instance().clock();
  const double scale = clock.scale();
  if (!c.error) clock.setScale(1.0);
  sdktest::RecordingCallback done;
  ASSERT_EQ(twin.reconnectAfterEject(&done), STATUS_OK);
  const auto results = done.waitResults();
  clock.setScale(scale);
  ASSERT_EQ(results.size(), 1u) << "one completion";
  EXPECT_EQ(results[0].error, c.error);
  EXPECT_EQ(results[0].status, c.error ? STATUS_DEVICE_NOT_CONNECTED : STATUS_OK);
  settle();
  EXPECT_EQ(GetDriveTypeW(cdRoot.c_str()), static_cast<UINT>(DRIVE_CDROM)) << "the CD came back";
  EXPECT_FALSE(sdktest::reconnects().find(device.serialNumber()));
}

INSTANTIATE_TEST_SUITE_P(Cd, KavTwinEjectReturn,
                         testing::Values(EjectCase{"BackWithinTheWait", 500, false},
                                         EjectCase{"AwayLongerThanTheWait", 30000, true}),
                         [](const testing::TestParamInfo<EjectCase>& info) { return info.param.name; });

}  // namespace
