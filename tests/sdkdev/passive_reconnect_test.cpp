// Reconnects that another SDK process runs, on Windows XP: its notice makes
// this process absorb the drive's re-enumeration and announce the event
// itself; a drive that leaves and does not come back is dropped at the
// time-out, one that never left is kept.
#include <gtest/gtest.h>

#include <optional>

#include "ReconnectFixture.h"
#include "commands/Q5AUXCommands.h"
#include "discovery/DevicePollWin.h"
#include "platform/WindowHostProcess.h"
#include "reconnect/TransparentReconnectRegisterFactory.h"
#include "transport/PrivateExec.h"

namespace {

using namespace vorn;
using sdktest::reconnects;
using Message = sdktest::WindowRecorder::Message;

// Type 11 with two expected connections.
constexpr LPARAM DETACH_ATTACH_TWO_CONNECTIONS = 0x20B;
// How long a passive reconnect waits on Windows XP.
constexpr DWORD PASSIVE_TIMEOUT_MS = 60000;

class PassiveReconnect : public sdktest::ReconnectTest {
 protected:
  void SetUp() override {
    ReconnectTest::SetUp();
    m_otherProcess.emplace(0x7100);
  }

  // The other process's notice, handled by the poll window when this returns.
  void noticeFromAnotherProcess(int type, LPARAM parameters) {
    const std::wstring name = L"SDK_SenderName_" + std::to_wstring(type);
    const LPARAM checksum = static_cast<LPARAM>(CalcStringCrc(SERIAL));
    m_otherProcess->run([&] {
      SendMessageW(CDevicePollWin::pollWindow(), RegisterWindowMessageW(name.c_str()),
                   static_cast<WPARAM>(checksum), parameters);
    });
  }
  // What the other process does next: the drive's detach-attach command.
  static void detachAttach(CUFDImpl& device) {
    CDeviceHandle handle(&device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    CQ5AUXDetachAttachCmd command(80, 40000, 1);
    ASSERT_TRUE(ExecutePrivateCommand(handle, command));
  }
  // Waits until the passive reconnect has ended; the machine ms it took.
  static DWORD waitUntilEnded(DWORD since) {
    for (int cycle = 0; cycle < 100000 && reconnects().find(SERIAL); ++cycle) Sleep(CDevicePoll::PERIOD_MS);
    EXPECT_FALSE(reconnects().find(SERIAL));
    return GetTickCount() - since;
  }

 private:
  std::optional<platform::WindowHostProcess> m_otherProcess;
};

TEST_F(PassiveReconnect, AnotherProcesssReconnectIsAbsorbedAndAnnouncedWithItsType) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  noticeFromAnotherProcess(CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH, DETACH_ATTACH_TWO_CONNECTIONS);
  ASSERT_TRUE(reconnects().find(SERIAL));
  detachAttach(*device);

  const std::vector<Message> got = recorder().waitFor(1);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED_Q5_DETACH_ATTACH}));
  waitUntilEnded(GetTickCount());
  EXPECT_EQ(recorder().flush().size(), 1u);
  EXPECT_EQ(this->device(), device);
  EXPECT_EQ(device->getDriveLetters(), (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
  EXPECT_EQ(device->getFipsStatus(), CUFDImpl::FIPS_POST);
}

TEST_F(PassiveReconnect, ADriveThatLeavesAndDoesNotReturnIsDroppedAtTheTimeOut) {
  ASSERT_NE(connect(), nullptr);
  noticeFromAnotherProcess(CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH, DETACH_ATTACH_TWO_CONNECTIONS);
  const DWORD start = GetTickCount();
  leave(0);
  EXPECT_GE(waitUntilEnded(start), PASSIVE_TIMEOUT_MS - 1000);
  EXPECT_EQ(device(), nullptr);
  EXPECT_TRUE(recorder().flush().empty());
}

TEST_F(PassiveReconnect, ADriveThatNeverLeftIsKept) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  // Any program can send a notice with the drive's checksum.
  noticeFromAnotherProcess(CKAVEvent::RECONNECTED_Q5_DETACH_ATTACH, DETACH_ATTACH_TWO_CONNECTIONS);
  const DWORD start = GetTickCount();
  ASSERT_TRUE(reconnects().find(SERIAL));
  EXPECT_GE(waitUntilEnded(start), PASSIVE_TIMEOUT_MS - 1000);
  EXPECT_EQ(this->device(), device);
  EXPECT_EQ(device->getDriveLetters(), (1u << ('D' - 'A')) | (1u << ('E' - 'A')));
  EXPECT_TRUE(recorder().flush().empty());
}

TEST_F(PassiveReconnect, TheFactoryBuildsTheReconnectTypesOnly) {
  CUFDImpl* device = connect();
  ASSERT_NE(device, nullptr);
  auto& factory = TSimpleSingleton<TransparentReconnectRegisterFactory, 1>::instance();
  const TransparentReconnectRegisterFactory::ParameterBlock parameters{0, 1, 0, 0};
  for (const auto type : {CKAVEvent::WRITE_PROTECTION_ON, static_cast<CKAVEvent::event_t>(18)})
    EXPECT_FALSE(factory.Register(type, nullptr, *device, 60, parameters)) << type;
  EXPECT_FALSE(reconnects().find(SERIAL));
  EXPECT_TRUE(factory.Register(CKAVEvent::RECONNECTED_Q5_NON_ADMIN, nullptr, *device, 60, parameters));
  EXPECT_TRUE(reconnects().find(SERIAL));
  // A second notice of the drive finds the reconnect under way.
  EXPECT_FALSE(factory.Register(CKAVEvent::RECONNECTED_SWAP_TO_DISK, nullptr, *device, 60, parameters));
}

}  // namespace
