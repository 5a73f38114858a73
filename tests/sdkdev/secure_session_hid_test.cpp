// A process without privilege O: both families' secure-session handshakes go
// to the drive as HID reports.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "core/SimpleSingleton.h"
#include "HidRecord.h"
#include "core/UFDImpl.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "session/KAVSecureSession.h"
#include "session/Q5SecureSession.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsKAV.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/HIDHandleMgr.h"
#include "transport/VersionFactory.h"
#include "vorn/Version.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

// The drive plugged and a device object whose default path is its HID interface.
class HidDevice {
 public:
  // The traits matching the family go into the record, so the device object and the simulated
  // drive use the same command set. The firmware version is filled in for Kav alone, and reportId
  // is read only there; each character is widened one to one.
  explicit HidDevice(const sim::DriveDescription& description) : drive(description), plug(drive) {
    const bool kav = description.family == sim::Family::Kav;
    CVendorDeviceTraits& traits = kav ? static_cast<CVendorDeviceTraits&>(kavTraits) : q5Traits;
    CDeviceParams record = sdkdevtest::hidRecordOf(drive, traits);
    const sim::Identity& identity = drive.identity();
    serial = std::wstring(identity.serial.begin(), identity.serial.end());
    if (kav) {
      const std::string& firmware = identity.reportId->firmware;
      record.setFirmwareVersion(CVersion(std::wstring(firmware.begin(), firmware.end())));
    }
    device = std::make_unique<CUFDImpl>(record);
  }
  // The handle manager is a process-wide singleton that caches by serial, so a handle to this
  // drive would outlive the test. The body runs before the members are destroyed, hence while the
  // drive is still plugged.
  ~HidDevice() { TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(serial); }

  // Entries with no vendor code are passed over. An empty journal gives false, so a handshake that
  // sent nothing cannot count as one sent over HID.
  bool allByHid() const {
    const auto entries = drive.journal().entries();
    for (const sim::JournalEntry& e : entries)
      if (e.vendorCode && e.transport != sim::Transport::Hid) return false;
    return !entries.empty();
  }
  Bytes driveSecret() const {
    const auto secret = drive.firmwareState().session.secret;
    return Bytes(secret.begin(), secret.end());
  }

  CVendorDeviceTraitsQ5 q5Traits;
  CVendorDeviceTraitsKAV kavTraits;
  // Declaration order matters here: plug is constructed from drive, and device, declared last, is
  // destroyed first, before the plug, the drive and the traits its record was built from.
  sim::Drive drive;
  sim::MachinePlug plug;
  std::wstring serial;
  std::unique_ptr<CUFDImpl> device;
};

class SessionOverHid : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    ASSERT_EQ((TSimpleSingleton<CVersionFactory, 1>::instance().getTransportFamily()), TRANSPORT_HID);
  }
};

TEST_F(SessionOverHid, Q5HandshakeAgreesTheSecret) {
  HidDevice q5(sim::DriveDescription::q5());
  CQ5SecureSession session(q5.device.get());
  ASSERT_TRUE(session.open());
  // The host's 64 key bytes are held against the secret the drive itself keeps, read before close
  // because closing ends the drive's session.
  EXPECT_EQ(Bytes(session.getSessionKey(), session.getSessionKey() + 64), q5.driveSecret());
  EXPECT_TRUE(session.close());
  EXPECT_FALSE(q5.drive.firmwareState().session.open);
  EXPECT_TRUE(q5.allByHid());
}

TEST_F(SessionOverHid, OlderFamilyHandshakeAgreesTheSecret) {
  sim::DriveDescription description = sim::DriveDescription::kav();
  HidDevice kav(description);
  CKAVSecureSession session(kav.device.get());
  ASSERT_TRUE(session.open());
  EXPECT_EQ(Bytes(session.getSessionKey(), session.getSessionKey() + 64), kav.driveSecret());
  EXPECT_TRUE(session.close());
  EXPECT_TRUE(kav.allByHid());
}

}  // namespace
