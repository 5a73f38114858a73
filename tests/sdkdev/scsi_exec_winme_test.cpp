// The Windows Me form: device handles are ASPI addresses and commands go
// through wnaspi32.dll with event notification.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>
#include <win/Aspi.h>

#include "CommandTestSupport.h"
#include "commands/PrivateCommand.h"
#include "commands/SCSICommands.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "transport/SCSIExecWinMe.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

// Each test starts on a fresh Windows Me machine whose clock keeps real time unless the test
// scales it. ASPI isn't loaded by the fixture: a CSCSIExecWinMe does that in init(), and until
// then its commands fail. Addresses come from CDeviceHandle, which parses them out of a path.
class WindowsMe : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windowsMe());
  }

  // The handles are given this record's address; as a fixture member it outlives the handles local
  // to a test.
  cmdtest::FakeRecord record;
};

// Six decimal digits form a 16-bit value: the first three become the high byte and the last three
// the low byte, so 001003 is 1 * 256 + 3 = 0x0103. Text after the sixth digit is ignored. Too few
// digits, a non-digit or a part above 255 gives all bits set, which is INVALID_HANDLE_VALUE.
TEST_F(WindowsMe, AHandleIsTheAspiAddressWrittenInThePath) {
  const struct {
    const wchar_t* path;
    ULONG_PTR value;
  } cases[] = {
      {L"001003", 0x0103}, {L"000001", 0x0001}, {L"255255\\extra", 0xFFFF}, {L"00100", ~ULONG_PTR{0}},
      {L"256001", ~ULONG_PTR{0}}, {L"0a1003", ~ULONG_PTR{0}},
  };
  for (const auto& c : cases) {
    CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(handle.open(c.path, 1)), c.value) << c.path;
  }
}

TEST_F(WindowsMe, ClosingAnAddressClosesNoHandle) {
  // A real handle whose value an address can take.
  const HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto value = reinterpret_cast<ULONG_PTR>(event);
  // An address has only 16 bits, so the test works only with an event handle below 0x10000.
  ASSERT_LT(value, 0x10000u);
  wchar_t path[7];
  // This is the reverse of the parsing in open(): a handle value of 0x0124 becomes 001036. Seven
  // characters hold the six digits and the terminator.
  swprintf_s(path, 7, L"%03u%03u", static_cast<unsigned>(value >> 8), static_cast<unsigned>(value & 0xFF));
  {
    CDeviceHandle handle(&record, true, GENERIC_READ, FILE_SHARE_READ);
    EXPECT_EQ(handle.open(path, 1), event);
    handle.close();
    // Opening again leaves an address in the object when the block ends, so the destructor is
    // covered as well as close().
    EXPECT_EQ(handle.open(path, 1), event);
  }
  // SetEvent succeeds only on an open handle, so this shows that neither close() nor the
  // destructor passed the value to CloseHandle.
  EXPECT_TRUE(SetEvent(event));
  EXPECT_TRUE(CloseHandle(event));
}

TEST_F(WindowsMe, CommandsRunThroughAspiOnceItIsLoaded) {
  sim::Drive drive{sim::DriveDescription::kav()};
  sim::MachinePlug plug(drive);
  CSCSIExecWinMe exec;
  // The drive is host adapter 1, target 0.
  CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_EQ(reinterpret_cast<ULONG_PTR>(handle.open(L"000001", 1)), 1u);

  CSCSIInquiryCommand early;
  // The address is valid and the drive is plugged in; the command fails only because init() hasn't
  // run.
  EXPECT_FALSE(exec.executeCommand(handle.handle(), early));
  {
    cmdtest::AssertLog asserts;
    // Asking for the adapter count before init() is a caller's mistake: it raises one assertion
    // and yields 0.
    EXPECT_EQ(exec.getHostAdapterCount(), 0u);
    EXPECT_EQ(asserts.expressions(), std::vector<std::wstring>{L"false"});
  }

  ASSERT_TRUE(exec.init());
  EXPECT_EQ(exec.getHostAdapterCount(), 2u);
  CSCSIInquiryCommand inquiry;
  ASSERT_TRUE(exec.executeCommand(handle.handle(), inquiry));
  EXPECT_EQ(inquiry.getVendorId(), "Kavora  ");

  // Data both ways.
  Bytes written(2 * 512);
  // Neighbouring bytes differ, so shifted data would show. The cast keeps the low eight bits:
  // index 36 gives 253, and index 37 gives 260, stored as 4.
  for (std::size_t i = 0; i < written.size(); ++i) written[i] = static_cast<BYTE>(i * 7 + 1);
  CSCSIWriteSectorCommand write(written.data(), 40, 2);
  ASSERT_TRUE(exec.executeCommand(handle.handle(), write));
  Bytes stored(written.size());
  // The sectors are read straight from the drive at byte 40 * 512 = 20480, so the write is checked
  // without relying on the read command tested next.
  ASSERT_TRUE(drive.readLun(0, 40 * 512, stored));
  EXPECT_EQ(stored, written);
  Bytes read(written.size());
  CSCSIReadSectorCommand readBack(read.data(), 40, 2);
  ASSERT_TRUE(exec.executeCommand(handle.handle(), readBack));
  EXPECT_EQ(read, written);

  // A failed command and an address without a drive answer false.
  drive.setNotReady(0);
  CSCSIReadCapacityCommand notReady;
  EXPECT_FALSE(exec.executeCommand(handle.handle(), notReady));
  CSCSIInquiryCommand nowhere;
  EXPECT_FALSE(exec.executeCommand(reinterpret_cast<HANDLE>(ULONG_PTR{0x0107}), nowhere));

  exec.fini();
  CSCSIInquiryCommand afterFini;
  // After fini() the executor is back where it was before init(): the same handle and a command
  // that worked now fail.
  EXPECT_FALSE(exec.executeCommand(handle.handle(), afterFini));
}

TEST_F(WindowsMe, AspiWithoutItsFunctionsDoesNotLoad) {
  // The recording is static because the logger is handed a pointer to it, which must stay valid
  // after this test returns.
  sdktest::RecordingOutput* output = [] {
    static sdktest::RecordingOutput recording;
    CLogHandlerSingleton::instance().addOutput("aspi-log", &recording, LOG_ALL_LEVELS);
    return &recording;
  }();
  output->lines.clear();
  // The export is removed before init(), which must then treat the library as not loaded even
  // though the DLL itself is there.
  platform::Machine::instance().modules().removeFunction(L"wnaspi32.dll", "GetASPI32SupportInfo");
  CSCSIExecWinMe exec;
  EXPECT_FALSE(exec.init());
  ASSERT_FALSE(output->lines.empty());
  EXPECT_NE(output->lines.back().find(L"CSCSIExecWinMe::init - failed to load wnaspi32.dll"), std::wstring::npos);
}

// A stand-in ASPI that leaves every request pending until the test completes it.
std::atomic<SRB_ExecSCSICmd*> pendingRequest{nullptr};

// The status is set before the pointer is published, so a thread that takes the request from
// pendingRequest sees it as pending. The event is never signalled here, which leaves the sender
// waiting.
DWORD WINAPI silentSend(LPSRB srb) {
  auto* request = static_cast<SRB_ExecSCSICmd*>(srb);
  request->SRB_Status = SS_PENDING;
  pendingRequest = request;
  return SS_PENDING;
}

TEST_F(WindowsMe, AnUnansweredRequestFailsAfterItsBoundAndIsKeptUntilAspiIsDone) {
  // The bound is 15 s of machine time. Only here is it meant to pass: the
  // other tests run in real time, where an ASPI thread late on a loaded host
  // is still within it.
  platform::Machine::instance().clock().setScale(1000.0);
  // The replacement must be in place before init() loads the library.
  platform::Machine::instance().modules().addFunction(L"wnaspi32.dll", "SendASPI32Command",
                                                      platform::exportAddress(&silentSend));
  CSCSIExecWinMe exec;
  ASSERT_TRUE(exec.init());
  BYTE reply[96];
  // The fill value marks the caller's buffer, so any later write to it can be seen.
  std::fill(std::begin(reply), std::end(reply), 0xEE);
  const BYTE inquiry[6] = {0x12, 0, 0, 0, 96, 0};
  const DWORD before = GetTickCount();
  EXPECT_FALSE(exec.Exec(reinterpret_cast<HANDLE>(ULONG_PTR{1}), inquiry, 6, reply, sizeof(reply), nullptr, 1,
                         NO_LUN, 2000, nullptr));
  // The 2000 ms passed in doesn't shorten the wait: at least 10000 ms plus the grace period must
  // pass. At this clock scale 15 s take about 15 ms of real time. The unsigned difference stays
  // right if the tick count wraps.
  EXPECT_GE(GetTickCount() - before, 10000u + CSCSIExecWinMe::COMPLETION_GRACE_MS);
  // Taking the pointer also empties the slot, so the later check for a second request can't be met
  // by this one.
  SRB_ExecSCSICmd* request = pendingRequest.exchange(nullptr);
  ASSERT_NE(request, nullptr);

  // ASPI finishes late: it writes into its own copy, never into the caller's buffer.
  std::fill(request->SRB_BufPointer, request->SRB_BufPointer + request->SRB_BufLen, BYTE{0x11});
  // The status is final before the event is set, so whoever wakes on the event finds a completed
  // request. With event notification, SRB_PostProc holds that event's handle.
  request->SRB_Status = SS_COMP;
  SetEvent(request->SRB_PostProc);
  EXPECT_TRUE(std::all_of(std::begin(reply), std::end(reply), [](BYTE b) { return b == 0xEE; }));
  EXPECT_FALSE(exec.Exec(reinterpret_cast<HANDLE>(ULONG_PTR{1}), inquiry, 6, reply, sizeof(reply), nullptr, 1,
                         NO_LUN, 0, nullptr));
  SRB_ExecSCSICmd* second = pendingRequest.exchange(nullptr);
  ASSERT_NE(second, nullptr);
  // The second request is completed as well, so none is left pending when the executor is
  // destroyed.
  second->SRB_Status = SS_COMP;
  SetEvent(second->SRB_PostProc);
}

}  // namespace
