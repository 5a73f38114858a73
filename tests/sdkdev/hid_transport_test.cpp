// Private commands over HID reports, through ExecutePrivateCommand, against
// simulated drives on the machine's HID interfaces: round trips in each
// direction, the status rules and the reset after a protocol failure, the
// no-status and single-reply commands, time-outs, silence, two drives at
// once, and a reader that cannot read.
//
// Its own executable: the process runs without privilege O, so private
// commands travel as HID reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CommandTestSupport.h"
#include "TestSupport.h"
#include "commands/PrivateCommand.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/StorageNames.h"
#include "sim/Drive.h"
#include "sim/HidSide.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "transport/HIDHandleMgr.h"
#include "transport/PrivateExec.h"
#include "transport/VersionFactory.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

// The machine clock's speed in the time-out tests. The reader's waits count
// machine time while the drive answers in real time, so a faster clock eats
// the margins on a loaded host: 500 machine ms stay 250 ms here.
constexpr double kTimeOutScale = 2.0;

// A simulated drive plugged into the machine, and a device record that
// leads to its HID interface.
class HidDrive {
 public:
  explicit HidDrive(const sim::DriveDescription& description) : drive(description), plug(drive) {
    const sim::Identity& identity = drive.identity();
    platform::DeviceDescription usb;
    usb.usbVendorId = identity.usbVendorId;
    usb.usbProductId = identity.usbProductId;
    usb.serial = identity.serial;
    record.serial = std::wstring(identity.serial.begin(), identity.serial.end());
    record.types = INTERFACE_HID;
    record.paths[{PATH_DEFAULT, -1}] = platform::StorageNames::hidInterfacePath(usb);
  }
  ~HidDrive() { TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(record.serial); }

  // One command on a handle of its own, as the services send them.
  bool run(CPrivateCommand& command, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    CDeviceHandle handle(&record, true, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
    return ExecutePrivateCommand(handle, command);
  }
  // The firmware text (Q5 0x103), or "" when the command fails.
  std::string firmware() {
    CQ5PrivateCommand command(24, 0x103, DIRECTION_IN, NO_LUN, 0);
    if (!run(command)) return "";
    return reinterpret_cast<const char*>(command.getData());
  }
  sim::HidSide& side() { return *plug.hid(); }

  sim::Drive drive;
  sim::MachinePlug plug;
  cmdtest::FakeRecord record;
};

// Records the lines logged at ERROR and DEBUG.
sdktest::RecordingOutput& logged() {
  static sdktest::RecordingOutput* output = [] {
    auto* recording = new sdktest::RecordingOutput;
    CLogHandlerSingleton::instance().addOutput("hid-capture", recording, LOG_ERROR | LOG_DEBUG);
    return recording;
  }();
  return *output;
}

bool wasLogged(const std::wstring& part) {
  const auto& lines = logged().lines;
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::wstring& line) { return line.find(part) != line.npos; });
}

class HidTransportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    ASSERT_EQ((TSimpleSingleton<CVersionFactory, 1>::instance().getTransportFamily()), TRANSPORT_HID);
    logged();
  }

  void SetUp() override {
    platform::Machine::instance().clock().setScale(1.0);
    logged().lines.clear();
    // The USB tree's HID reset reaches the drive's HID side.
    TSimpleSingleton<CHIDHandleMgr, 1>::instance().setInterfaceReset([this](const std::wstring& serial) {
      std::lock_guard lock(m_mutex);
      ++resets[serial];
      for (HidDrive* drive : m_drives)
        if (drive->record.serial == serial) drive->side().reset();
    });
  }
  void TearDown() override {
    TSimpleSingleton<CHIDHandleMgr, 1>::instance().setInterfaceReset(nullptr);
    m_drives.clear();
  }

  std::unique_ptr<HidDrive> plug(const sim::DriveDescription& description = sim::DriveDescription::q5()) {
    auto drive = std::make_unique<HidDrive>(description);
    std::lock_guard lock(m_mutex);
    m_drives.push_back(drive.get());
    return drive;
  }
  int resetsOf(const HidDrive& drive) {
    std::lock_guard lock(m_mutex);
    return resets[drive.record.serial];
  }

  std::map<std::wstring, int> resets;

 private:
  std::mutex m_mutex;
  std::vector<HidDrive*> m_drives;
};

TEST_F(HidTransportTest, CommandsRoundTripInEachDirection) {
  auto q5 = plug();
  // Device to host, 512 bytes: eight full data reports and a ninth with 16 bytes.
  CQ5PrivateCommand errorText(512, 0x102, DIRECTION_IN, NO_LUN, 0);
  ASSERT_TRUE(q5->run(errorText));
  EXPECT_STREQ(reinterpret_cast<const char*>(errorText.getData() + 4), "No error");

  // 2041 bytes: 33 data reports, more than one read takes.
  CQ5PrivateCommand configuration(1 + 8 * 255, 0x21, DIRECTION_IN, NO_LUN, 0);
  ASSERT_TRUE(q5->run(configuration));
  EXPECT_EQ(configuration.getData()[0], 2) << "two domains";
  EXPECT_EQ(configuration.getData()[1 + 8], 3) << "the second is the CD";

  // Host to device: two CD blocks in 67 data reports.
  Bytes blocks(2 * 2048);
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<BYTE>(i * 13 + 1);
  CQ5PrivateCommand write(blocks.data(), static_cast<DWORD>(blocks.size()), 0x42, DIRECTION_OUT, NO_LUN, 0);
  const BYTE params[] = {1, 0, 0, 0, 5, 0, 0, 0, 2};
  write.setParams(params, sizeof(params));
  ASSERT_TRUE(q5->run(write));
  Bytes stored(blocks.size());
  ASSERT_TRUE(q5->drive.readLun(1, 5 * 2048, stored));
  EXPECT_EQ(stored, blocks);

  // No data: the status report alone; this code is unknown to the drive.
  CQ5PrivateCommand none(0, 0x7777, DIRECTION_NONE, NO_LUN, 0);
  EXPECT_FALSE(q5->run(none));
  EXPECT_EQ(resetsOf(*q5), 1) << "only the first command to the drive reset it";

  const auto journal = q5->drive.journal().entries();
  ASSERT_EQ(journal.size(), 4u);
  for (const auto& entry : journal) EXPECT_EQ(entry.transport, sim::Transport::Hid);
  EXPECT_EQ(journal[0].block()[6], 9) << "report count of 512 bytes";
  EXPECT_EQ(journal[2].params[8], 2);
  EXPECT_EQ(journal[3].vendorStatus, sim::kStatusUnknownCode);
  EXPECT_EQ(journal[3].dataLength, 0u);
}

TEST_F(HidTransportTest, StatusRulesAndTheResetAfterAProtocolFailure) {
  platform::Machine::instance().clock().setScale(kTimeOutScale);
  auto q5 = plug();
  ASSERT_EQ(q5->firmware(), "2.30");
  const struct {
    const char* name;
    std::optional<WORD> status;
    std::optional<WORD> echoedCode;
    bool silent;
    bool succeeds;
    int resets;
  } cases[] = {
      {"good status", std::nullopt, std::nullopt, false, true, 0},
      {"error bits", 0x0008, std::nullopt, false, false, 0},
      {"another code", std::nullopt, 0x0104, false, false, 1},
      {"silence", std::nullopt, std::nullopt, true, false, 1},
  };
  for (const auto& c : cases) {
    const int before = resetsOf(*q5);
    sim::HidKnobs once;
    once.status = c.status;
    once.echoedCode = c.echoedCode;
    once.silent = c.silent;
    once.commands = 1;
    q5->side().setKnobs(once);
    EXPECT_EQ(q5->firmware().empty(), !c.succeeds) << c.name;
    EXPECT_EQ(resetsOf(*q5) - before, c.resets) << c.name;
    EXPECT_EQ(q5->firmware(), "2.30") << "the next command after: " << c.name;
  }
  EXPECT_TRUE(
      wasLogged(L"CHIDExec::operator() - error on the hid protocol, status private command with word conv "
                L"260 without word conv 260,  kav opcode 259"));
  EXPECT_TRUE(wasLogged(L"CHIDExec::operator() - read hid data failed goto reset"));
}

TEST_F(HidTransportTest, ACommandsOwnTimeOutIsHonoured) {
  platform::Machine::instance().clock().setScale(kTimeOutScale);
  auto q5 = plug();
  const struct {
    DWORD delayMs;
    DWORD timeoutMs;
    bool succeeds;
  } cases[] = {
      {1000, 0, true},      // within the reader's default wait of 1.5 s
      {4000, 0, false},     // beyond it
      {4000, 50000, true},  // the private-area configuration waits 50 s
      {4000, 2000, false},  // beyond the command's own time-out
  };
  for (const auto& c : cases) {
    sim::HidKnobs knobs;
    knobs.replyDelayMs = c.delayMs;
    knobs.commands = 1;
    q5->side().setKnobs(knobs);
    CQ5PrivateCommand command(24, 0x103, DIRECTION_IN, NO_LUN, c.timeoutMs);
    EXPECT_EQ(q5->run(command), c.succeeds) << c.delayMs << " ms, time-out " << c.timeoutMs;
    EXPECT_EQ(q5->firmware(), "2.30") << "the next command sees only its own replies";
  }
}

TEST_F(HidTransportTest, ANoStatusCommandEndsWithItsDataPhase) {
  auto q5 = plug();
  HANDLE detached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto listener = q5->drive.addDetachListener([detached](const sim::DetachEvent&) { SetEvent(detached); });
  // Detach at once, back after 200 ms.
  Bytes words(12, 0);
  words[4] = 200;
  CQ5PrivateCommand detach(words.data(), static_cast<DWORD>(words.size()), 0x101, DIRECTION_OUT, NO_LUN, 0);
  detach.setNoStatus(true);
  ASSERT_TRUE(q5->run(detach));
  EXPECT_EQ(WaitForSingleObject(detached, INFINITE), WAIT_OBJECT_0);
  q5->drive.removeDetachListener(listener);
  CloseHandle(detached);
  EXPECT_EQ(q5->drive.journal().last()->vendorCode, 0x101);
  EXPECT_EQ(q5->firmware(), "") << "the drive is off the bus";

  ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
  EXPECT_EQ(q5->firmware(), "2.30") << "its HID interface came back with it";
}

TEST_F(HidTransportTest, ASingleReplyQueryReadsOneReportAndNoStatus) {
  auto q5 = plug();
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  version.setSingleReply(true);
  ASSERT_TRUE(q5->run(version));
  EXPECT_STREQ(reinterpret_cast<const char*>(version.getData()), "2.30");
  EXPECT_TRUE(wasLogged(L"CHIDExecWin::writeReport - first command in service discovery read only one transaction"));
  CQ5PrivateCommand configuration(65, 0x21, DIRECTION_IN, NO_LUN, 0);
  ASSERT_TRUE(q5->run(configuration)) << "the query's status report did not reach the next command";
  EXPECT_EQ(configuration.getData()[0], 2);
}

TEST_F(HidTransportTest, AQuerysStatusReportSentAfterTheNextCommandIsNotTakenAsItsReply) {
  auto q5 = plug();
  sim::HidKnobs late;
  late.lateStatus = true;
  late.commands = 1;
  q5->side().setKnobs(late);
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  version.setSingleReply(true);
  ASSERT_TRUE(q5->run(version));
  EXPECT_STREQ(reinterpret_cast<const char*>(version.getData()), "2.30");

  CQ5PrivateCommand configuration(65, 0x21, DIRECTION_IN, NO_LUN, 0);
  ASSERT_TRUE(q5->run(configuration)) << "the query's late status report was taken as a reply";
  EXPECT_EQ(configuration.getData()[0], 2);
  EXPECT_TRUE(wasLogged(L"CHIDExecWin::readReport - late status report of command 0x103 dropped"));
  EXPECT_EQ(q5->firmware(), "2.30") << "and the command after it sees only its own replies";
}

TEST_F(HidTransportTest, TwoDrivesAtOnceKeepTheirOwnReplies) {
  auto first = plug();
  sim::DriveDescription other = sim::DriveDescription::q5();
  other.identity.serial = "Q5P0000000000002";
  other.identity.firmware = "3.10";
  other.luns.resize(1);
  auto second = plug(other);
  std::atomic<int> failures{0};
  const auto work = [&failures](HidDrive& drive, const char* firmware, BYTE domains) {
    for (int i = 0; i < 25; ++i) {
      if (drive.firmware() != firmware) ++failures;
      CQ5PrivateCommand configuration(65, 0x21, DIRECTION_IN, NO_LUN, 0);
      if (!drive.run(configuration) || configuration.getData()[0] != domains) ++failures;
    }
  };
  std::thread one(work, std::ref(*first), "2.30", 2);
  std::thread two(work, std::ref(*second), "3.10", 1);
  one.join();
  two.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first->drive.journal().size(), 50u);
  EXPECT_EQ(second->drive.journal().size(), 50u);
}

TEST_F(HidTransportTest, AReaderThatCannotReadFailsTheCommandAtOnce) {
  auto q5 = plug();
  // The drive's cached handle takes the access of the first command's: here
  // it cannot read, so every read of the reader is refused.
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  EXPECT_FALSE(q5->run(version, GENERIC_WRITE));
  EXPECT_TRUE(wasLogged(L"CHIDExecWinTask::operator read error"));
  EXPECT_TRUE(wasLogged(L"CHIDExecWin::readReport - data->size() <= 1")) << "the reader gave up at once";
  EXPECT_FALSE(wasLogged(L"probably because of timeout"));
}

}  // namespace
