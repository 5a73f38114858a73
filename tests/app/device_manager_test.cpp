// The installer's device manager against simulated drives that reach it
// through the SDK's window messages: counting by family, the firmware range,
// hidden-area entries, and queries that must not reach a drive.
#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <thread>

#include "DeviceManagerFixture.h"
#include "devices/FirmwareVersion.h"

namespace {

using apptest::Brand;
using apptest::driveOf;

class DeviceManager : public apptest::DeviceManagerTest {};

TEST_F(DeviceManager, CountsDrivesByKindFromOneListEntryPerArrival) {
  struct Case {
    std::vector<Brand> drives;
    UINT all, platform, tamble;
  };
  const Case cases[] = {
      {{}, 0, 0, 0},
      {{Brand::Platform}, 1, 1, 0},
      {{Brand::Tamble}, 1, 1, 1},
      {{Brand::Tarrowby}, 1, 0, 0},
      {{Brand::Kav}, 1, 0, 0},
      {{Brand::KavWithMakersId}, 1, 0, 0},
      {{Brand::Other}, 1, 0, 0},
      {{Brand::Platform, Brand::Tamble, Brand::Tarrowby, Brand::Kav, Brand::Other}, 5, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drives.size());
    TearDown();
    SetUp();
    for (std::size_t i = 0; i < c.drives.size(); ++i) plug(driveOf(c.drives[i], "SER" + std::to_string(i)));
    SCOPED_TRACE(c.all * 100 + c.platform * 10 + c.tamble);
    CQ5DeviceManager& manager = listen();
    ASSERT_TRUE(waitForDevices(c.drives.size()));
    EXPECT_EQ(manager.GetNumConnectedDevices(DEVICES_ALL), c.all);
    EXPECT_EQ(manager.GetNumConnectedDevices(DEVICES_PLATFORM), c.platform);
    EXPECT_EQ(manager.GetNumConnectedDevices(DEVICES_TAMBLE), c.tamble);
    EXPECT_EQ(manager.GetNumConnectedDevices(7), c.all);  // an unknown kind counts every drive
  }
}

TEST_F(DeviceManager, ADriveArrivingTwiceCountsTwiceAndOneRemovalTakesBoth) {
  plug(driveOf(Brand::Platform, "TWICE"));
  plug(driveOf(Brand::Kav, "STAYS"));
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(2));
  const std::vector<DWORD> ids = manager.GetConnectedDevices();
  DWORD twice = 0;
  for (DWORD id : ids)
    if (manager.IsQ5Device(id)) twice = id;
  ASSERT_NE(twice, 0u);
  // A second arrival message of the same id, without a removal between.
  ASSERT_TRUE(PostMessageW(FindWindowW(CQ5DeviceManager::kHiddenWindowClass, nullptr), vorn::WM_UFD_CONNECTED,
                           twice, 0));
  ASSERT_TRUE(waitForDevices(3));
  EXPECT_EQ(manager.GetNumConnectedDevices(DEVICES_PLATFORM), 2u);

  plugOf(0).unplug();
  ASSERT_TRUE(waitForDevices(1));
  EXPECT_FALSE(manager.IsConnected(twice));
  EXPECT_EQ(manager.GetNumConnectedDevices(DEVICES_PLATFORM), 0u);
}

TEST_F(DeviceManager, AnswersTheDrivesIdentityAndVolumes) {
  sim::DriveDescription description = driveOf(Brand::Tamble, "Q5IDENT0001");
  description.identity.usbSpeed = sim::UsbSpeed::Full;
  plug(description);
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(1));
  const DWORD id = manager.GetConnectedDevices().front();
  EXPECT_EQ(manager.GetVendorID(id), device_families::kMakerVendorId);
  EXPECT_EQ(manager.GetProductID(id), device_families::kTambleProductIds[1]);
  EXPECT_TRUE(manager.IsTambleDevice(id));
  EXPECT_FALSE(manager.IsTarrowbyDevice(id));
  EXPECT_EQ(manager.GetUSBType(id), 1);
  WCHAR serial[64] = {};
  ASSERT_TRUE(manager.GetDeviceSerialNumber(id, serial, 64));
  EXPECT_STREQ(serial, L"Q5IDENT0001");
  EXPECT_FALSE(manager.GetDeviceSerialNumber(id, nullptr, 64));
  EXPECT_GT(manager.GetDeviceCapacity(id), 64ull << 20);

  ASSERT_TRUE(waitForMountPoints(id));
  std::wstring cd, removable;
  ASSERT_TRUE(manager.GetCDVolumePath(id, cd));
  ASSERT_TRUE(manager.GetRemovableVolumePath(id, removable));
  EXPECT_EQ(removable, std::wstring(1, plugOf(0).letter(0)) + L":\\");
  EXPECT_EQ(cd, std::wstring(1, plugOf(0).letter(1)) + L":\\");
  vorn::CDomainsContainer domains;
  ASSERT_TRUE(manager.GetDomains(id, domains, vorn::DT_ALL));
  EXPECT_GE(domains.getDomainsNum(), 2u);
}

// The firmware texts of the faulty CD emulation, 2.17 to 2.2 as numbers.
struct FirmwareCase {
  const char* firmware;
  bool faulty;
};
const FirmwareCase kFirmwareCases[] = {
    {"2.16", false}, {"2.17", true}, {"2.18", true}, {"2.2", true}, {"2.20", true}, {"2.21", false},
};

void expectFaultyRange(CQ5DeviceManager& manager, const std::vector<DWORD>& ids,
                       const std::vector<std::wstring>& serials) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    WCHAR serial[64] = {};
    ASSERT_TRUE(manager.GetDeviceSerialNumber(ids[i], serial, 64));
    const auto index = std::find(serials.begin(), serials.end(), serial) - serials.begin();
    SCOPED_TRACE(kFirmwareCases[index].firmware);
    EXPECT_EQ(manager.Is2RemovableConfiguration(ids[i]), kFirmwareCases[index].faulty);
  }
}

TEST_F(DeviceManager, TheFaultyCdEmulationRangeHoldsUnderACommaDecimalLocale) {
  std::vector<std::wstring> serials;
  for (const FirmwareCase& c : kFirmwareCases) {
    const std::string serial = std::string("FW") + c.firmware;
    sim::DriveDescription description = driveOf(Brand::Platform, serial);
    description.identity.firmware = c.firmware;
    plug(description);
    serials.emplace_back(serial.begin(), serial.end());
  }
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(std::size(kFirmwareCases)));
  const std::vector<DWORD> ids = manager.GetConnectedDevices();
  expectFaultyRange(manager, ids, serials);

  // The locale the build generated beside the tests (LC_NUMERIC "de_DE").
  setenv("LOCPATH", QB_TEST_LOCALES, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  expectFaultyRange(manager, ids, serials);
  EXPECT_DOUBLE_EQ(ParseFirmwareVersion(L"2.18"), 2.18);
  std::setlocale(LC_NUMERIC, "C");
}

TEST(FirmwareVersion, ReadsTheLeadingDecimalNumber) {
  const std::pair<const WCHAR*, double> cases[] = {
      {L"2.170", 2.17}, {L"  \t2.2b", 2.2}, {L"+3.5x", 3.5}, {L"-1.25", -1.25}, {L"5.", 5.0},
      {L".5", 0.5},     {L"1e2", 100.0},    {L"1e", 1.0},    {L"abc", 0.0},     {L"", 0.0},
      {L".", 0.0},      {L"2,18", 2.0},     {nullptr, 0.0},
  };
  for (const auto& [text, value] : cases) EXPECT_DOUBLE_EQ(ParseFirmwareVersion(text), value) << (text ? text : L"null");
}

TEST_F(DeviceManager, HiddenEntriesRoundTrip) {
  plug(driveOf(Brand::Platform, "ENTRIES"));
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(1));
  const DWORD id = manager.GetConnectedDevices().front();
  int language = 0;
  EXPECT_FALSE(manager.ReadHiddenInt(id, L"QB App", L"Language", language));  // none written yet
  const BYTE blob[] = {1, 2, 3, 0, 255};
  ASSERT_TRUE(manager.WriteHiddenBinary(id, L"MRVT", L"W", blob, sizeof blob));
  BYTE back[16] = {};
  DWORD size = sizeof back;
  ASSERT_TRUE(manager.ReadHiddenBinary(id, L"MRVT", L"W", back, size));
  EXPECT_EQ(size, sizeof blob);
  EXPECT_TRUE(std::equal(blob, blob + sizeof blob, back));
  ASSERT_TRUE(manager.DeleteHiddenEntry(id, L"MRVT", L"W"));
  size = sizeof back;
  EXPECT_FALSE(manager.ReadHiddenBinary(id, L"MRVT", L"W", back, size));
}

TEST_F(DeviceManager, NoQueryOrEntryReachesADriveThatIsNotConnected) {
  sim::Drive& drive = plug(driveOf(Brand::Platform, "GONE"));
  CQ5DeviceManager& manager = listen();
  ASSERT_TRUE(waitForDevices(1));
  const DWORD id = manager.GetConnectedDevices().front();
  // The removal as the manager hears it, with the drive still on the bus.
  manager.BeforeOnDisconnected(id);
  const std::size_t before = drive.journal().size();
  int value = 0;
  BYTE buffer[8] = {};
  DWORD size = sizeof buffer;
  WCHAR serial[32];
  std::wstring path;
  vorn::CDomainsContainer domains;
  EXPECT_FALSE(manager.ReadHiddenInt(id, L"QB App", L"Language", value));
  EXPECT_FALSE(manager.ReadHiddenBinary(id, L"MRVT", L"W", buffer, size));
  EXPECT_FALSE(manager.WriteHiddenBinary(id, L"MRVT", L"W", buffer, sizeof buffer));
  EXPECT_FALSE(manager.DeleteHiddenEntry(id, L"MRVT", L"W"));
  EXPECT_FALSE(manager.GetDeviceSerialNumber(id, serial, 32));
  EXPECT_FALSE(manager.GetCDVolumePath(id, path));
  EXPECT_FALSE(manager.GetDomains(id, domains, vorn::DT_ALL));
  EXPECT_FALSE(manager.FormatDevice(id));
  EXPECT_EQ(manager.GetFwVersion(id), 0.0);
  EXPECT_EQ(manager.GetDeviceCapacity(id), 0u);
  EXPECT_EQ(manager.GetVendorID(id), 0);
  EXPECT_EQ(manager.GetUSBType(id), 0);
  EXPECT_EQ(drive.journal().size(), before);
}

// A manager that stands a worker thread in for the configuration thread,
// which uses the manager's own part until it ends.
class ManagerWithWorker : public CQ5DeviceManager {
 public:
  struct Work {
    CQ5DeviceManager* manager;
    HANDLE release;
    std::atomic<bool> finished{false};
  };
  void startWorker(Work& work) {
    m_hConfigThread = CreateThread(nullptr, 0, &ManagerWithWorker::run, &work, 0, nullptr);
  }

 private:
  static DWORD WINAPI run(LPVOID parameter) {
    auto& work = *static_cast<Work*>(parameter);
    WaitForSingleObject(work.release, INFINITE);
    work.manager->IsConnected(1);
    work.finished = true;
    return 0;
  }
};

TEST_F(DeviceManager, TheDestructorWaitsForARunningWorkerAndASecondManagerGetsItsWindow) {
  auto& first = listen<ManagerWithWorker>();
  // A second manager of the process finds the window class registered.
  {
    CQ5DeviceManager second;
    EXPECT_EQ(second.CreateHiddenWindow(), S_OK);
  }
  ManagerWithWorker::Work work{&first, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  first.startWorker(work);
  std::thread releaser([&] {
    Sleep(50);
    SetEvent(work.release);
  });
  destroyManager();
  EXPECT_TRUE(work.finished);
  releaser.join();
  CloseHandle(work.release);
}

}  // namespace
