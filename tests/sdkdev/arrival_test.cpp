// Arrivals on Windows XP with administrator rights, end to end: a new drive
// is announced once its device installs end and leaves a mark, a drive seen
// before is confirmed by its mark, and drives of every family plugged at
// once are each announced under an id of their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArrivalFixture.h"
#include "TestSupport.h"

namespace {

using namespace vorn;
using sdktest::Arrival;
using sdktest::ArrivalCase;
using sdktest::DrivesArrival;
using sdktest::q5;
using sdktest::WindowRecorder;
using Message = WindowRecorder::Message;

TEST_F(Arrival, ANewDriveIsAnnouncedOnceItsInstallsEndAndLeavesAMark) {
  WindowRecorder recorder;
  listen(recorder);
  sdktest::DebugCapture capture;
  holdInstalls(true);
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  settle();
  ASSERT_GE(poll().pendingEvents(), 1u);
  // Recognised, but Windows still installs it: tested again and again, not
  // announced.
  const std::wstring pending = L"Pending Install Events  in drive ";
  for (int cycle = 0; cycle < 100000 && capture.linesWith(pending).size() < 3; ++cycle) Sleep(CDevicePoll::PERIOD_MS);
  ASSERT_GE(capture.linesWith(pending).size(), 3u);
  EXPECT_TRUE(recorder.flush().empty());

  holdInstalls(false);
  drain();
  const std::vector<Message> all = recorder.flush();
  ASSERT_GE(all.size(), 1u);
  const WPARAM id = all[0].id;
  EXPECT_EQ(all[0], (Message{WM_UFD_CONNECTED, id, 0}));
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i], (Message{WM_UFD_UPDATED, id, 0}));
  EXPECT_EQ(serialOf(id), L"Q5P0000000000001");
  EXPECT_FALSE(capture.linesWith(L"^^^^^^^^^^NoMorePendingInstallation  in drive ").empty());
  const auto marks = marksWritten(capture);
  ASSERT_FALSE(marks.empty());
  for (const auto& mark : marks) {
    EXPECT_NE(mark.find(L"\\Q5P0000000000001\\"), std::wstring::npos) << mark;
    EXPECT_TRUE(keyExists(mark)) << mark;
  }
}

TEST_F(Arrival, AReplugIsConfirmedByTheMarkUnderTheSameId) {
  WindowRecorder recorder;
  listen(recorder);
  sim::Drive drive(q5("Q5P0000000000001"));
  auto plugged = plug(drive);
  drain();
  const WPARAM id = recorder.flush().at(0).id;
  recorder.clear();
  sdktest::DebugCapture capture;
  plugged->unplug();
  drain();
  // Only the mark can confirm now.
  holdInstalls(true);
  plugged->plug();
  drain();
  const std::vector<Message> all = recorder.flush();
  ASSERT_GE(all.size(), 2u);
  EXPECT_EQ(all[0], (Message{WM_UFD_DISCONNECTED, id, 0}));
  EXPECT_EQ(all[1], (Message{WM_UFD_CONNECTED, id, 0}));
  EXPECT_FALSE(capture.linesWith(L"CDeviceEventConnectWin::TestReady - FoundInRegistry = TRUE").empty());
}

TEST_P(DrivesArrival, EachDriveIsAnnouncedUnderItsOwnIdAndLeavesUnderIt) { expectEachAnnouncedAndGone(); }

INSTANTIATE_TEST_SUITE_P(
    Families, DrivesArrival,
    testing::Values(ArrivalCase{"KavAndAnotherMakers",
                                {sim::DriveDescription::kav(), sim::DriveDescription::other()},
                                {L"KAV", L"ANY Device"},
                                HKEY_LOCAL_MACHINE,
                                {}},
                    ArrivalCase{"ThreeAtOnce",
                                {q5("Q5P0000000000001"), sim::DriveDescription::kav(), sim::DriveDescription::other()},
                                {L"Q5", L"KAV", L"ANY Device"},
                                HKEY_LOCAL_MACHINE,
                                {}}),
    sdktest::caseName);

}  // namespace
