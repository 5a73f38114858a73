// Vendor commands for a process without administrator rights on Windows XP:
// a storage-only Q5 drive is knocked into its composite form, the manager
// absorbs its re-enumeration until the HID interface and every LUN are back,
// and the drive's services answer over HID.
#include <gtest/gtest.h>

#include "ArrivalFixture.h"
#include "ReconnectFixture.h"
#include "core/ServiceImpl.h"
#include "vorn/SDKUtils.h"

namespace {

using namespace vorn;
using Message = sdktest::WindowRecorder::Message;

class EnablePrivateCommands : public sdktest::ReconnectTest {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
  // The plug goes before the drive it holds.
  void TearDown() override {
    ReconnectTest::TearDown();
    m_plug.reset();
  }

  sim::Drive m_storageOnly{sdktest::storageOnlyQ5("Q5P0000000000001")};
};

TEST_F(EnablePrivateCommands, AStorageOnlyDriveComesBackCompositeWithItsServices) {
  CUFDImpl* device = connect(m_storageOnly);
  ASSERT_NE(device, nullptr);
  ASSERT_FALSE(device->isComposite());

  EXPECT_TRUE(CSDKUtils::enablePrivateCommands(*device));
  EXPECT_TRUE(device->interfaceTypes() & INTERFACE_HID);
  EXPECT_NE(device->queryService(MakeServiceName(4)), nullptr) << "the configuration service";
  const std::vector<Message> got = recorder().waitFor(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED_Q5_NON_ADMIN}));
  for (const Message& message : recorder().flush()) {
    EXPECT_NE(message.message, WM_UFD_DISCONNECTED);
    EXPECT_NE(message.message, WM_UFD_CONNECTED);
  }
}

}  // namespace
