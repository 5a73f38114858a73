// The Windows 98 form: the older family's driver, found in the registry,
// takes SCSI commands in its own request block.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "CommandTestSupport.h"
#include "commands/PrivateCommand.h"
#include "commands/SCSICommands.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "platform/PlugAndPlay.h"
#include "platform/StorageNames.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DriverWin98.h"
#include "transport/SCSIExecWin98.h"

namespace {

using namespace vorn;

// The trailing backslash lets setDriverEntry append a subkey such as 0000 directly.
constexpr const wchar_t* USB_CLASS = L"System\\CurrentControlSet\\Services\\Class\\USB\\";

// Each test gets a fresh Windows 98 machine on which no driver is registered yet. A test stages
// the registry entry, the driver file and the plugged drive itself, and does so before it opens
// the driver's device or builds the executor.
class Windows98 : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windows98(false));
    // Machine time runs a thousand times faster than real time, so a wait of one second in the
    // code under test costs about a millisecond.
    platform::Machine::instance().clock().setScale(1000.0);
  }

  // A driver entry: the nine values, without `missing`.
  static void setDriverEntry(const std::wstring& subkey, const std::wstring& matchingId, const std::wstring& file,
                             const wchar_t* missing = nullptr) {
    HKEY key = nullptr;
    // RegCreateKeyExW also opens a key that exists, so a second call for the same subkey
    // overwrites its values. A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (USB_CLASS + subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Only the matching id and the driver file differ between entries; the other seven values are
    // fixed, so a test's outcome depends on these two and on `missing`.
    const std::pair<const wchar_t*, std::wstring> values[] = {
        {L"MatchingDeviceId", matchingId}, {L"DevLoader", L"*ntkern"}, {L"DriverDate", L"6-1-2004"},
        {L"DriverDesc", L"USB Flash Disk"}, {L"EnumName", L"USB"},    {L"InfPath", L"KAVUSB.INF"},
        {L"InfSection", L"KAVUSB"},         {L"NTMPDriver", file},    {L"ProviderName", L"Kavora"},
    };
    for (const auto& [name, text] : values) {
      // The wstring makes this a comparison of text, not of pointers. With `missing` null the
      // value is written without a comparison.
      if (missing && std::wstring(missing) == name) continue;
      // The size of a REG_SZ value is in bytes and includes the terminator: "USB" gives (3 + 1) *
      // 2 = 8.
      RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
    }
    RegCloseKey(key);
  }

  // The driver file in the system folder with its product version.
  static void installDriverFile(const std::wstring& name, std::array<WORD, 4> version) {
    WCHAR system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // GetSystemDirectoryW returns the length without the terminator, so exactly the directory's
    // characters are taken before the separator and the name are added.
    const std::wstring path = std::wstring(system, length) + L"\\" + name;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // The file stays empty. Its version comes from the machine's version table below, which is
    // keyed by path, so both must use the same string.
    CloseHandle(file);
    platform::FileVersionResource resource;
    // Both versions get the same four numbers, in the order they are printed: {6, 0, 1873, 1}
    // reads back as "6.0.1873.1".
    resource.fileVersion = version;
    resource.productVersion = version;
    platform::Machine::instance().modules().versions().set(path, resource);
  }

  // A drive must be plugged in before this call, because the driver's device name is derived from
  // the description of the first device present. The caller closes the handle.
  static HANDLE openDriverDevice() {
    const auto description = platform::Machine::instance().plugAndPlay().presentDevices().at(0)->description();
    const std::wstring path = L"\\\\.\\" + platform::StorageNames::legacyDriverName(description);
    return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  // The drive reaches the machine only when a test wraps it in a MachinePlug. As a fixture member
  // it outlives that local plug.
  sim::Drive drive{sim::DriveDescription::kav()};
};

// Four decimal fields are compared from left to right with 6.0.1873.1. 6.0.1874.0 passes because
// its third field decides before the lower fourth one is reached, and 5.9.9999.9999 fails on its
// first. Text with fewer fields or a letter in one is refused. A field must fit in 32 bits:
// 4294967295 is the largest accepted, and 4294967296 is refused instead of wrapping to 0.
TEST_F(Windows98, TheDriverTakesALunFromVersion6_0_1873_1) {
  const struct {
    const wchar_t* version;
    bool supports;
  } cases[] = {
      {L"6.0.1873.1", true}, {L"6.0.1873.0", false}, {L"6.0.1874.0", true}, {L"7.0.0.0", true},
      {L"5.9.9999.9999", false}, {L"6.0.1873", false}, {L"", false}, {L"6.0.x.1", false},
      {L"4294967295.0.0.0", true}, {L"4294967296.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CSCSIExecWin98::versionSupportsLun(c.version), c.supports) << c.version;
}

TEST_F(Windows98, TheDriverEntryOfTheVendorWithTheHighestProductIdIsKept) {
  // With no entry in the registry the fields still have defaults: a matching id with both numbers
  // zero and an empty driver name.
  const CDriverWin98 none(0x4B41);
  EXPECT_EQ(none.field(CDriverWin98::MATCHING_DEVICE_ID), L"USB\\VID_0&PID_0");
  EXPECT_EQ(none.field(CDriverWin98::NTMP_DRIVER), L"");

  setDriverEntry(L"0000", L"USB\\VID_4B41&PID_0050", L"OLD.SYS");
  // This has the highest product id of the vendor but lacks one of the nine values, so it must be
  // passed over as incomplete.
  setDriverEntry(L"0001", L"USB\\VID_4B41&PID_9999", L"PARTIAL.SYS", L"DriverDate");
  setDriverEntry(L"0002", L"USB\\VID_4B41&PID_0056", L"FIRST.SYS");
  setDriverEntry(L"0003", L"USB\\VID_1234&PID_FFFF", L"OTHER.SYS");
  // Entries 0002 and 0004 share product id 0056, the highest among the vendor's complete ones. The
  // expected KAVUSB.SYS shows that on a tie the later entry replaces the earlier.
  setDriverEntry(L"0004", L"USB\\VID_4B41&PID_0056", L"KAVUSB.SYS");
  setDriverEntry(L"0005", L"USB\\VID_4B41&PID_0010", L"LOWER.SYS");
  // An id without a product part can't be ranked and must not disturb the choice already made.
  setDriverEntry(L"0006", L"USB\\VID_4B41", L"BROKEN.SYS");
  const CDriverWin98 driver(0x4B41);
  EXPECT_EQ(driver.field(CDriverWin98::MATCHING_DEVICE_ID), L"USB\\VID_4B41&PID_0056");
  EXPECT_EQ(driver.field(CDriverWin98::NTMP_DRIVER), L"KAVUSB.SYS");
  EXPECT_EQ(driver.field(CDriverWin98::PROVIDER_NAME), L"Kavora");

  // The same object is asked before and after the file is installed, so an empty answer must not
  // be remembered.
  EXPECT_EQ(driver.getDriverVersion(), L"");
  installDriverFile(L"KAVUSB.SYS", {6, 0, 1873, 1});
  EXPECT_EQ(driver.getDriverVersion(), L"6.0.1873.1");
}

TEST_F(Windows98, CommandsGoInThePlainOrTheLunBlock) {
  setDriverEntry(L"0000", L"USB\\VID_4B41&PID_0056", L"KAVUSB.SYS");
  installDriverFile(L"KAVUSB.SYS", {6, 0, 1873, 1});
  // The plug comes before openDriverDevice, which looks up the present device.
  sim::MachinePlug plug(drive);
  const HANDLE device = openDriverDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  CSCSIExecWin98 exec;
  ASSERT_TRUE(exec.supportsLun());

  CSCSIInquiryCommand inquiry;
  ASSERT_TRUE(exec.executeCommand(device, inquiry));
  EXPECT_EQ(inquiry.getVendorId(), "Kavora  ");
  // This command was given no LUN by the test, and the drive records it at LUN 0.
  EXPECT_EQ(drive.journal().last()->lun, 0);

  BYTE capacity[8] = {};
  const BYTE readCapacity[10] = {0x25};
  // The eighth argument is the LUN. Here it is 1, which needs the driver version installed above.
  ASSERT_TRUE(exec.Exec(device, readCapacity, sizeof(readCapacity), capacity, sizeof(capacity), nullptr, 1, 1, 0,
                        nullptr));
  EXPECT_EQ(drive.journal().last()->lun, 1);
  // The last four bytes of the reply hold the block length, high byte first: 00 00 08 00 is 2048,
  // so byte 6 is 0x08.
  EXPECT_EQ(capacity[6], 0x08);  // 2048-byte blocks: the CD

  // A failing command answers false.
  drive.setNotReady(0);
  CSCSIReadCapacityCommand notReady;
  EXPECT_FALSE(exec.executeCommand(device, notReady));
  EXPECT_FALSE(exec.isReady(device));
  drive.setReady(0);
  // Readiness is asked of the drive on each call, so the earlier failure doesn't stick.
  EXPECT_TRUE(exec.isReady(device));
  CloseHandle(device);
}

TEST_F(Windows98, AnOlderDriverGetsNoLunAndNothingIsSent) {
  setDriverEntry(L"0000", L"USB\\VID_4B41&PID_0056", L"KAVUSB.SYS");
  installDriverFile(L"KAVUSB.SYS", {6, 0, 1873, 0});
  sim::MachinePlug plug(drive);
  const HANDLE device = openDriverDevice();
  // The log is in place before the executor is built, so an assertion raised during construction
  // or in supportsLun() is caught.
  cmdtest::AssertLog asserts;
  CSCSIExecWin98 exec;
  EXPECT_FALSE(exec.supportsLun());
  EXPECT_EQ(asserts.expressions(), std::vector<std::wstring>{L"fResult"});

  const BYTE inquiry[6] = {0x12, 0, 0, 0, 36, 0};
  BYTE data[36];
  // LUN 0 is still a LUN. The call is refused before anything reaches the drive, as the empty
  // journal shows; the same command with NO_LUN then goes through as the first entry.
  EXPECT_FALSE(exec.Exec(device, inquiry, 6, data, 36, nullptr, 1, 0, 0, nullptr));
  EXPECT_EQ(drive.journal().size(), 0u);
  EXPECT_TRUE(exec.Exec(device, inquiry, 6, data, 36, nullptr, 1, NO_LUN, 0, nullptr));
  EXPECT_EQ(drive.journal().size(), 1u);
  CloseHandle(device);
}

}  // namespace
