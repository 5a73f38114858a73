// Showing a drive's removable volume after its deposit changed, on Windows
// XP without administrator rights: a drive that shows it already needs no
// reconnect, and the caller hears so on another thread; one that does not
// needs a handle to reconnect with.
#include <gtest/gtest.h>

#include <algorithm>

#include "ReconnectFixture.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;
using sdktest::RecordingCallback;
using sdktest::reconnects;

class ReconnectAsRemovable : public sdktest::ReconnectTest {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
  bool vendorCommandSent() const {
    const auto entries = m_drive.journal().entries();
    return std::any_of(entries.begin(), entries.end(), [](const sim::JournalEntry& entry) {
      return entry.vendorCode.has_value();
    });
  }
};

TEST_F(ReconnectAsRemovable, ADriveShowingItsRemovableVolumeIsNotReconnected) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  ASSERT_TRUE(device->interfaceTypes() & INTERFACE_REMOVABLE);
  m_drive.journal().clear();
  auto holder = std::make_unique<CDeviceHandle>(device, true, GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE);
  RecordingCallback callback;
  EXPECT_TRUE(CSDKUtils::ReconnectAsRemovable(holder, *device, &callback));
  const std::vector<RecordingCallback::Result> results = callback.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[0].status, STATUS_OK);
  EXPECT_NE(results[0].threadId, GetCurrentThreadId());
  EXPECT_NE(holder, nullptr);
  EXPECT_FALSE(reconnects().find(SERIAL));
  EXPECT_FALSE(vendorCommandSent());
}

TEST_F(ReconnectAsRemovable, WithoutAHandleADriveThatNeedsAReconnectIsRefused) {
  CDeviceParams params;
  params.setSerialNumber(SERIAL);
  params.setInterfaceTypes(INTERFACE_HID);
  CUFDImpl device(params);
  std::unique_ptr<CDeviceHandle> holder;
  RecordingCallback callback;
  EXPECT_FALSE(CSDKUtils::ReconnectAsRemovable(holder, device, &callback));
  EXPECT_FALSE(CSDKUtils::ReconnectAsCD(holder, device, &callback));
  EXPECT_TRUE(callback.results().empty());
  EXPECT_FALSE(reconnects().find(SERIAL));
}

}  // namespace
