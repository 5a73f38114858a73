// The utilities service's reconnect in a polling process on Windows XP: the
// reconnections manager runs the drive's detach-attach and the listening
// window hears one update of its type for the same device.
#include <gtest/gtest.h>

#include "ReconnectFixture.h"
#include "q5/UtilsImpl.h"
#include "vorn/q5/Utils.h"

namespace {

using namespace vorn;
using sdktest::RecordingCallback;
using Message = sdktest::WindowRecorder::Message;

class UtilsReconnect : public sdktest::ReconnectTest {
 protected:
  static q5::CUtilsImpl& utilsOf(CUFDImpl& device) {
    return dynamic_cast<q5::CUtilsImpl&>(*device.queryService(MakeServiceName(q5::CUtilsImpl::SERVICE_ID)));
  }
};

TEST_F(UtilsReconnect, TheFacadesReconnectIsAnnouncedOnceForTheSameDevice) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(q5::CUtils(device).reconnect(), STATUS_OK);
  const std::vector<Message> got = afterEvents();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH}));
  EXPECT_EQ(this->device(), device);
  EXPECT_EQ(serialOf(got[0].id), SERIAL);
}

TEST_F(UtilsReconnect, AThreadedReconnectReportsThroughTheCallerCallback) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  RecordingCallback callback;
  ASSERT_EQ(utilsOf(*device).reconnect(false, true, &callback), STATUS_OK);
  const std::vector<RecordingCallback::Result> results = callback.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[0].status, STATUS_OK);
  EXPECT_NE(results[0].threadId, GetCurrentThreadId());
  const std::vector<Message> got = afterEvents();
  EXPECT_EQ(got, (std::vector<Message>{Message{WM_UFD_UPDATED, got.empty() ? 0 : got[0].id,
                                               UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH}}));
}

}  // namespace
