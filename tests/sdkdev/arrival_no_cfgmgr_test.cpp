// Arrivals on a Windows XP whose configuration manager lacks the pending
// install call: the drive's validation alone confirms it.
#include <gtest/gtest.h>

#include <vector>

#include "PollFixture.h"
#include "TestSupport.h"
#include "platform/DeviceTree.h"
#include "platform/ModuleTable.h"

namespace {

using namespace vorn;
using sdktest::WindowRecorder;

// Takes the pending install call out of both system modules and holds device installs, then plugs
// a drive and expects it to be announced all the same.
class ArrivalWithoutInstallCall : public sdktest::PollTest {
 protected:
  void SetUp() override {
    PollTest::SetUp();
    auto& machine = platform::Machine::instance();
    for (const wchar_t* module : {L"setupapi.dll", L"cfgmgr32.dll"})
      machine.modules().removeFunction(module, "CMP_WaitNoPendingInstallEvents");
    // Installs stay held through the whole test, so the announcement cannot come from their
    // ending.
    machine.deviceTree().setInstallsHeld(true);
  }
};

TEST_F(ArrivalWithoutInstallCall, ValidationAloneConfirms) {
  WindowRecorder recorder;
  listen(recorder);
  sdktest::DebugCapture capture;
  sim::Drive drive(sdktest::q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  drain();
  const std::vector<WindowRecorder::Message> all = recorder.flush();
  ASSERT_GE(all.size(), 1u);
  EXPECT_EQ(all[0].message, WM_UFD_CONNECTED);
  EXPECT_EQ(serialOf(all[0].id), L"Q5P0000000000001");
  // The trace shows that the wait for installs was tried and failed, not skipped.
  EXPECT_FALSE(capture.linesWith(L"FindAnyPendingInstallEvent WaitFailed").empty());
}

}  // namespace
