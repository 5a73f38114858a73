// The storage paths of Windows 98 and Me: the older family's driver with its
// request block, and ASPI's wnaspi32.dll with event notification.
#include "machine_fixture.h"
#include "platform/LegacyStorageDriver.h"
#include "platform/StorageNames.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;
namespace legacy = platform::legacy;

// Drives the two older storage routes against simulated drives: a driver reached through
// DeviceIoControl with a request block, and the ASPI functions loaded from a DLL. Each fixture
// picks its Windows through profile(), which the base SetUp applies before anything is opened or
// loaded. The tests plug a drive, send small SCSI commands and compare the return value, the
// status and the data. Where a request must be refused, the drive's journal is counted before and
// after, to show that nothing reached the drive. The last fixture keeps the default profile and
// finds no ASPI there.
constexpr BYTE kInquiry[6] = {0x12, 0, 0, 0, 36, 0};
constexpr BYTE kUnknownOpcode[6] = {0xC7, 0, 0, 0, 0, 0};

// The drive is a member but each test makes its own plug. A plug is thus destroyed before the
// drive it refers to, and a test can unplug midway.
class Windows98Driver : public MachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windows98(true); }

  // The driver's device of the one drive plugged.
  HANDLE openDriver() {
    // at(0) throws when no device is present, so a drive must be plugged before this is called.
    const auto description = machine().plugAndPlay().presentDevices().at(0)->description();
    const std::wstring path = L"\\\\.\\" + platform::StorageNames::legacyDriverName(description);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // The same block is input and output. The size is passed separately from the structure because
  // the driver judges the block by it: a full structure can be presented as the short form.
  static BOOL send(HANDLE driver, legacy::DriverRequest& request, DWORD size) {
    DWORD returned = 0;
    return DeviceIoControl(driver, legacy::kDriverControl, &request, size, &request, size, &returned, nullptr);
  }

  sim::Drive m_drive{sim::DriveDescription::kav()};
};

TEST_F(Windows98Driver, RunsCommandsOnTheFirstUnitOrTheOneNamed) {
  sim::MachinePlug plug(m_drive);
  // Windows 98 gives letters but no volume devices.
  EXPECT_EQ(plug.letter(0), L'D');
  EXPECT_EQ(machinetest::openVolume(L'D'), INVALID_HANDLE_VALUE);
  HANDLE driver = openDriver();
  ASSERT_NE(driver, INVALID_HANDLE_VALUE);

  std::array<BYTE, 36> data{};
  // Starts at a value that success does not give, so the 0 expected below proves that the driver
  // wrote it.
  DWORD status = 0xFFFF;
  legacy::DriverRequest request{legacy::kExecute, kInquiry, 6, data.data(), 36, 1, &status, 0, 0};
  ASSERT_TRUE(send(driver, request, legacy::kRequestSize));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(data[0], 0x00);

  // The last field names the unit, here 1. The buffer still holds the disk's answer, so the type
  // byte must change from 0x00 to 0x05 for the check to pass.
  request = {legacy::kExecuteOnLun, kInquiry, 6, data.data(), 36, 1, &status, 0, 1};
  ASSERT_TRUE(send(driver, request, legacy::kLunRequestSize));
  EXPECT_EQ(data[0], 0x05);  // the CD

  // The LUN form needs its longer block.
  EXPECT_FALSE(send(driver, request, legacy::kRequestSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  // A failed command completes with its SCSI status.
  request = {legacy::kExecute, kUnknownOpcode, 6, nullptr, 0, 0, &status, 0, 0};
  ASSERT_TRUE(send(driver, request, legacy::kRequestSize));
  EXPECT_EQ(status, 2u);
  CloseHandle(driver);
}

TEST_F(Windows98Driver, ReadinessAndRefusedBlocks) {
  sim::MachinePlug plug(m_drive);
  HANDLE driver = openDriver();
  // Readiness carries no command block and no status pointer, so its answer is the return value
  // and the last error.
  legacy::DriverRequest readiness{legacy::kReadiness, nullptr, 0, nullptr, 6, 0, nullptr, 0, 0};
  // A unit attention is reported once: the first query fails and uses it up, the second succeeds.
  m_drive.raiseUnitAttention(0);
  EXPECT_FALSE(send(driver, readiness, legacy::kRequestSize));
  EXPECT_TRUE(send(driver, readiness, legacy::kRequestSize));
  m_drive.setNotReady(0);
  EXPECT_FALSE(send(driver, readiness, legacy::kRequestSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

  DWORD status = 0;
  BYTE data[8];
  // Each entry spoils one field of a good inquiry: a command length of 0 or 17, a missing command,
  // data or status pointer, one byte over the transfer limit, or unit 256, which no longer fits in
  // a byte.
  const legacy::DriverRequest refused[] = {
      {legacy::kExecute, kInquiry, 0, data, 8, 1, &status, 0, 0},
      {legacy::kExecute, kInquiry, 17, data, 8, 1, &status, 0, 0},
      {legacy::kExecute, nullptr, 6, data, 8, 1, &status, 0, 0},
      {legacy::kExecute, kInquiry, 6, nullptr, 8, 1, &status, 0, 0},
      {legacy::kExecute, kInquiry, 6, data, 8, 1, nullptr, 0, 0},
      {legacy::kExecute, kInquiry, 6, data, platform::kMaxScsiTransfer + 1, 1, &status, 0, 0},
      {legacy::kExecuteOnLun, kInquiry, 6, data, 8, 1, &status, 0, 256},
  };
  const std::size_t before = m_drive.journal().entries().size();
  // Iterates by copy because send() takes a request it may change. The longer size is used
  // throughout, so the LUN entry cannot be refused for a short block instead of its unit.
  for (legacy::DriverRequest request : refused) {
    EXPECT_FALSE(send(driver, request, legacy::kLunRequestSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(m_drive.journal().entries().size(), before);
  // The other fields are good, so the error must come from the code: an unknown one gives
  // ERROR_INVALID_FUNCTION, unlike the malformed blocks above.
  legacy::DriverRequest unknown{7, kInquiry, 6, data, 8, 1, &status, 0, 0};
  EXPECT_FALSE(send(driver, unknown, legacy::kRequestSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));

  // Unplugged, the driver's device goes and its handles fail.
  plug.unplug();
  legacy::DriverRequest inquiry{legacy::kExecute, kInquiry, 6, data, 8, 1, &status, 0, 0};
  EXPECT_FALSE(send(driver, inquiry, legacy::kRequestSize));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(driver);
}

class Aspi : public MachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsMe(); }

  // The machine must be reset to its profile before the load, since whether the DLL exists depends
  // on the Windows chosen. Both entry points are looked up by name, as ASPI programs do.
  void SetUp() override {
    MachineTest::SetUp();
    m_module = LoadLibraryW(L"wnaspi32.dll");
    ASSERT_NE(m_module, nullptr);
    // The step through void (*)() keeps compilers from warning about a cast between unlike
    // function types.
    m_supportInfo = reinterpret_cast<PGETASPI32SUPPORTINFO>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_module, "GetASPI32SupportInfo")));
    m_send = reinterpret_cast<PSENDASPI32COMMAND>(
        reinterpret_cast<void (*)()>(GetProcAddress(m_module, "SendASPI32Command")));
    ASSERT_TRUE(m_supportInfo && m_send);
  }
  void TearDown() override { FreeLibrary(m_module); }

  // Builds a well-formed read request that tests may then spoil. The command bytes are copied in,
  // but the data buffer is only pointed to and must outlive the request. A non-null event turns on
  // notification and travels in SRB_PostProc; null leaves the request without it. The command must
  // fit CDBByte, as its length is not checked here.
  static SRB_ExecSCSICmd request(BYTE adapter, std::span<const BYTE> cdb, std::span<BYTE> data, HANDLE event) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Flags = SRB_DIR_IN | (event ? SRB_EVENT_NOTIFY : 0);
    srb.SRB_BufLen = static_cast<DWORD>(data.size());
    srb.SRB_BufPointer = data.data();
    srb.SRB_SenseLen = SENSE_LEN;
    srb.SRB_CDBLen = static_cast<BYTE>(cdb.size());
    srb.SRB_PostProc = event;
    std::memcpy(srb.CDBByte, cdb.data(), cdb.size());
    return srb;
  }

  sim::Drive m_drive{sim::DriveDescription::kav()};
  HMODULE m_module = nullptr;
  PGETASPI32SUPPORTINFO m_supportInfo = nullptr;
  PSENDASPI32COMMAND m_send = nullptr;
};

TEST_F(Aspi, EveryDriveIsAnAdapterAfterTheMachinesOwn) {
  // The low byte counts adapters and the next byte is the status. The count is 1 with nothing
  // plugged and 3 with two drives, so the word goes from 0x0101 to 0x0103.
  EXPECT_EQ(m_supportInfo(), static_cast<DWORD>(SS_COMP) << 8 | 1);
  sim::Drive q5(sim::DriveDescription::q5()), kav(sim::DriveDescription::kav());
  // Plug order decides the adapter numbers: the first drive is 1, the second 2. The fixture's own
  // m_drive stays unplugged and is not counted.
  sim::MachinePlug first(q5), second(kav);
  EXPECT_EQ(m_supportInfo(), static_cast<DWORD>(SS_COMP) << 8 | 3);

  std::array<BYTE, 36> data{};
  for (const auto& [adapter, vendor] : {std::pair<BYTE, std::string>{1, "Morvent"}, {2, "Kavora"}}) {
    SRB_ExecSCSICmd srb = request(adapter, kInquiry, data, nullptr);
    EXPECT_EQ(m_send(&srb), static_cast<DWORD>(SS_COMP));
    // Standard inquiry data holds the vendor name from byte 8; only as many characters as the
    // expected name are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&data[8]), vendor.size()), vendor);
  }
  // Adapter 0 exists but no target answers on it, hence an error with a selection timeout. Adapter
  // 3 is one past the last of 0 to 2 and is refused as no adapter at all.
  SRB_ExecSCSICmd own = request(0, kInquiry, data, nullptr);
  EXPECT_EQ(m_send(&own), static_cast<DWORD>(SS_ERR));
  EXPECT_EQ(own.SRB_HaStat, HASTAT_SEL_TO);
  SRB_ExecSCSICmd beyond = request(3, kInquiry, data, nullptr);
  EXPECT_EQ(m_send(&beyond), static_cast<DWORD>(SS_INVALID_HA));
}

TEST_F(Aspi, EventNotificationCompletesOnTheAspiThread) {
  sim::MachinePlug plug(m_drive);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::array<BYTE, 36> data{};
  SRB_ExecSCSICmd srb = request(1, kInquiry, data, event);
  EXPECT_EQ(m_send(&srb), static_cast<DWORD>(SS_PENDING));
  // The request and its buffer belong to the ASPI side until the event is set, so status and data
  // are read only after the wait.
  ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(srb.SRB_Status, SS_COMP);
  EXPECT_EQ(data[8], 'K');

  // CHECK CONDITION: the sense in the request, as much as it asked for.
  ResetEvent(event);
  SRB_ExecSCSICmd failing = request(1, kUnknownOpcode, {}, event);
  // Asks for 8 sense bytes in an area filled with 0xEE. Byte 2 must then hold the sense key 5,
  // illegal request, while byte 8, the first beyond the limit, keeps its filler.
  failing.SRB_SenseLen = 8;
  std::memset(failing.SenseArea, 0xEE, sizeof failing.SenseArea);
  EXPECT_EQ(m_send(&failing), static_cast<DWORD>(SS_PENDING));
  ASSERT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(failing.SRB_Status, SS_ERR);
  EXPECT_EQ(failing.SRB_TargStat, 2);
  EXPECT_EQ(failing.SenseArea[2], 0x05);
  EXPECT_EQ(failing.SenseArea[8], 0xEE);
  CloseHandle(event);
}

TEST_F(Aspi, MalformedRequestsAreRefused) {
  sim::MachinePlug plug(m_drive);
  std::array<BYTE, 8> data{};
  // Each lie is a lambda without captures, stored as a function pointer, that spoils one good
  // request.
  struct Case {
    const char* what;
    void (*lie)(SRB_ExecSCSICmd&);
    BYTE status;
  };
  const Case cases[] = {
      {"no command block", [](SRB_ExecSCSICmd& s) { s.SRB_CDBLen = 0; }, SS_INVALID_SRB},
      {"a long command block", [](SRB_ExecSCSICmd& s) { s.SRB_CDBLen = 17; }, SS_INVALID_SRB},
      {"data without a buffer", [](SRB_ExecSCSICmd& s) { s.SRB_BufPointer = nullptr; }, SS_INVALID_SRB},
      {"data without a direction", [](SRB_ExecSCSICmd& s) { s.SRB_Flags = 0; }, SS_INVALID_SRB},
      {"both directions", [](SRB_ExecSCSICmd& s) { s.SRB_Flags = SRB_DIR_IN | SRB_DIR_OUT; }, SS_INVALID_SRB},
      {"posting", [](SRB_ExecSCSICmd& s) { s.SRB_Flags |= SRB_POSTING; }, SS_INVALID_SRB},
      {"notification without an event", [](SRB_ExecSCSICmd& s) { s.SRB_Flags |= SRB_EVENT_NOTIFY; }, SS_INVALID_SRB},
      {"too much data", [](SRB_ExecSCSICmd& s) { s.SRB_BufLen = platform::kMaxScsiTransfer + 1; }, SS_BUFFER_TO_BIG},
      {"another command", [](SRB_ExecSCSICmd& s) { s.SRB_Cmd = 0x06; }, SS_INVALID_CMD},
  };
  const std::size_t before = m_drive.journal().entries().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew each round so that the lies do not add up. The null event is also what makes the
    // notification case wrong once its flag is set.
    SRB_ExecSCSICmd srb = request(1, kInquiry, data, nullptr);
    c.lie(srb);
    EXPECT_EQ(m_send(&srb), static_cast<DWORD>(c.status));
    // The refusal must show both in the return value and in the request's own status byte.
    EXPECT_EQ(srb.SRB_Status, c.status);
  }
  EXPECT_EQ(m_drive.journal().entries().size(), before);
}

// The record that Windows Me keeps of each unit: its SCSI name and the letter
// its volume took, kept after the drive leaves.
TEST_F(Aspi, PluggingRecordsEachUnitsLetterUnderEnumScsi) {
  sim::Drive q5(sim::DriveDescription::q5());
  sim::MachinePlug plug(q5);
  // The key is put together around the unit's kind: device, then DISK or CDROM, then instance,
  // then the unit number, 0 for the disk and 1 for the CD.
  const std::wstring device = L"Enum\\SCSI\\MORVENT_Q5_PELLOR\\USBSTOR&";
  const std::wstring instance = L"&VEN_MORVENT&PROD_Q5_PELLOR&REV_2.30&Q5P0000000000001&";
  // Gives an empty string when either the key or the value is missing, which the size checks below
  // turn into a failure.
  const auto letterOf = [&](const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return std::wstring();
    WCHAR letter[4] = {};
    // Holds back one character: of 8 bytes only 6 are offered. The zeroed last character then ends
    // the string even if the stored value has no terminator.
    DWORD size = sizeof(letter) - sizeof(WCHAR);
    const LONG status = RegQueryValueExW(handle, L"CurrentDriveLetterAssignment", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(letter), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? std::wstring(letter) : std::wstring();
  };
  const std::wstring disk = letterOf(device + L"DISK" + instance + L"0");
  const std::wstring cd = letterOf(device + L"CDROM" + instance + L"1");
  ASSERT_EQ(disk.size(), 1u);
  ASSERT_EQ(cd.size(), 1u);
  EXPECT_EQ(GetDriveTypeW((disk + L":\\").c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
  EXPECT_EQ(GetDriveTypeW((cd + L":\\").c_str()), static_cast<UINT>(DRIVE_CDROM));
  plug.unplug();
  // The letter is read from the registry again after the unplug, so it must still be recorded
  // there.
  EXPECT_EQ(letterOf(device + L"DISK" + instance + L"0"), disk);
}

class NoAspi : public MachineTest {};

TEST_F(NoAspi, TheNtFamilyHasNoWnaspi32) {
  EXPECT_EQ(LoadLibraryW(L"wnaspi32.dll"), nullptr);
  // Shows the contrast: this default system offers the mount point function in kernel32 while the
  // ASPI DLL is missing.
  EXPECT_NE(machinetest::kernel32<PGETVOLUMENAMEFORVOLUMEMOUNTPOINTW>("GetVolumeNameForVolumeMountPointW"), nullptr);
}

}  // namespace
