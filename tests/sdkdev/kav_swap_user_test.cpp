// The swap of a KAV drive to its disk on Windows XP without administrator
// rights: the volume serial of the drive's disk becomes a second key of the
// reconnect while it runs, a drive that comes back named by it is announced
// as the device it is, and no key is left after the reconnect, nor after a
// time-out; a sector 0 without a terminated type text gives no key.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "ReconnectFixture.h"
#include "TestFolder.h"
#include "disk_image.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "vorn/SDKUtils.h"
#include "vorn/WMListening.h"

namespace {

using namespace vorn;
using Message = sdktest::WindowRecorder::Message;
namespace fs = std::filesystem;

// mkfs.fat's volume id in the images of disk_image.h, 0x1A2B3C4D.
constexpr const wchar_t* TOOL_VOLUME_SERIAL = L"439041101";

// A FAT16 boot sector whose volume serial is 0x12345678.
std::vector<std::uint8_t> fat16BootSector(const fs::path&) {
  std::vector<std::uint8_t> sector(512, 0);
  const std::uint8_t serial[] = {0x78, 0x56, 0x34, 0x12};
  std::copy(std::begin(serial), std::end(serial), sector.begin() + 39);
  const char type[] = "FAT16   ";
  std::copy(type, type + 8, sector.begin() + 54);
  sector[510] = 0x55;
  sector[511] = 0xAA;
  return sector;
}

// The image that mkfs.fat (and sfdisk) make in `folder`.
std::vector<std::uint8_t> toolImage(const disktest::Format& format, const fs::path& folder) {
  const fs::path file = folder / "disk.img";
  const std::string failure = disktest::FatImage(format, file).create();
  EXPECT_EQ(failure, "");
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct SwapCase {
  const char* name;
  // The removable LUN's first bytes.
  std::function<std::vector<std::uint8_t>(const fs::path& folder)> disk;
  // The key the disk gives, none for none.
  std::optional<std::wstring> alias;
  // The drive's knob: it comes back named by its volume serial.
  bool renamed;
};

void PrintTo(const SwapCase& swap, std::ostream* out) { *out << swap.name; }

class KavSwap : public sdktest::ReconnectTest {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile user = platform::OsProfile::windowsXP(2);
    user.administrator = false;
    return user;
  }
  void SetUp() override {
    ReconnectTest::SetUp();
    m_folder = sdkdevtest::freshTestFolder("kav-swap");
  }
  void TearDown() override {
    ReconnectTest::TearDown();
    m_plug.reset();
    fs::remove_all(m_folder);
  }
  std::unique_ptr<CDeviceHandle> handleOf(CUFDImpl& device) {
    return std::make_unique<CDeviceHandle>(&device, true, GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE);
  }

  sim::Drive m_kav{sim::DriveDescription::kav()};
  fs::path m_folder;
};

class KavSwapToDisk : public KavSwap, public testing::WithParamInterface<SwapCase> {};

TEST_P(KavSwapToDisk, TheVolumeSerialIsASecondKeyWhileTheSwapRuns) {
  const SwapCase& swap = GetParam();
  ASSERT_TRUE(m_kav.writeLun(0, 0, swap.disk(m_folder)));
  m_kav.setSwapNamesByVolume(swap.renamed);
  CUFDImpl* device = connect(m_kav);
  ASSERT_NE(device, nullptr);
  const std::wstring serial = device->serialNumber();
  const std::wstring alias = swap.alias.value_or(L"305419896");
  std::mutex mutex;
  std::optional<bool> aliasWhileSwapping;
  const auto listener = m_kav.addDetachListener([&](const sim::DetachEvent&) {
    std::lock_guard lock(mutex);
    aliasWhileSwapping = sdktest::reconnects().find(alias);
  });
  sdktest::RecordingCallback callback;
  auto handle = handleOf(*device);
  EXPECT_TRUE(CSDKUtils::ReconnectAsRemovable(handle, *device, &callback));
  EXPECT_EQ(handle, nullptr);
  const std::vector<sdktest::RecordingCallback::Result> results = callback.waitResults();
  m_kav.removeDetachListener(listener);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, STATUS_OK);

  // Announced once, for the device, whatever name the drive came back with;
  // a volume after the one that completed it only updates the record.
  const std::vector<Message> got = afterEvents();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECONNECTED}));
  EXPECT_EQ(serialOf(got[0].id), serial);
  for (std::size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i], (Message{WM_UFD_UPDATED, got[0].id, UFD_UPDATE_RECORD})) << i;
  }
  EXPECT_EQ(device->serialNumber(), serial);
  // A disk without a FAT volume gives the drive no new name.
  const std::string onTheBus = m_kav.usbSerial();
  EXPECT_EQ(std::wstring(onTheBus.begin(), onTheBus.end()), swap.renamed && swap.alias ? alias : serial);

  std::lock_guard lock(mutex);
  ASSERT_TRUE(aliasWhileSwapping.has_value()) << "the drive was swapped";
  EXPECT_EQ(*aliasWhileSwapping, swap.alias.has_value());
  EXPECT_FALSE(sdktest::reconnects().find(alias));
  EXPECT_FALSE(sdktest::reconnects().find(serial));
}

INSTANTIATE_TEST_SUITE_P(
    SectorZero, KavSwapToDisk,
    testing::Values(SwapCase{"Fat16BootSector", fat16BootSector, L"305419896", false},
                    SwapCase{"Fat16BootSectorRenamesTheDrive", fat16BootSector, L"305419896", true},
                    SwapCase{"Fat32VolumeRenamesTheDrive",
                             [](const fs::path& folder) {
                               return toolImage({"fat32", 32, 34000, "", false}, folder);
                             },
                             TOOL_VOLUME_SERIAL, true},
                    SwapCase{"PartitionedFat16RenamesTheDrive",
                             [](const fs::path& folder) {
                               return toolImage({"fat16", 16, 16384, "", true}, folder);
                             },
                             TOOL_VOLUME_SERIAL, true},
                    // No zero byte ends the search: it stops at the sector's end.
                    SwapCase{"UnterminatedText", [](const fs::path&) { return std::vector<std::uint8_t>(512, 'F'); },
                             std::nullopt, true}),
    [](const testing::TestParamInfo<SwapCase>& info) { return info.param.name; });

// Both volumes of a swapped drive with a CD come under its volume serial.
TEST_F(KavSwap, EachVolumeUnderTheVolumeSerialIsTheDevicesUntilTheLast) {
  const std::wstring serial = L"KAV0000000000001", alias = L"305419896";
  CDeviceParams record;
  record.setSerialNumber(serial.c_str());
  record.setDriveLetters(1u << ('E' - 'A'));
  CUFDImpl device(record);
  const CTransparentReconnect::ParameterBlock twoConnections{0, 2, 0, 0};
  CTransparentReconnectSwapToDisk strategy(nullptr, device, 0, false, true, nullptr, &twoConnections);
  ASSERT_EQ(strategy.expectedCounts(), (CTransparentReconnect::Counts{1, 2}));
  strategy.markStart();
  sdktest::reconnects().insert(serial, &strategy);
  ASSERT_TRUE(sdktest::reconnects().insertAlias(alias, &strategy));
  EXPECT_TRUE(sdktest::reconnects().DeviceDisconnected(serial, record));
  for (const DWORD types : {DWORD{INTERFACE_REMOVABLE}, DWORD{INTERFACE_CDROM}}) {
    CDeviceParams back;
    back.setSerialNumber(alias.c_str());
    back.setInterfaceTypes(types);
    CKAVEvent::event_t announced = CKAVEvent::NONE;
    EXPECT_TRUE(sdktest::reconnects().DeviceConnected(back, announced, GetTickCount())) << types;
    EXPECT_EQ(announced, types == INTERFACE_CDROM ? CKAVEvent::RECONNECTED_SWAP_TO_DISK : CKAVEvent::NONE);
    EXPECT_EQ(back.serialNumber(), serial);
  }
  EXPECT_FALSE(sdktest::reconnects().find(alias));
  sdktest::reconnects().remove(serial);
}

TEST_F(KavSwap, ASwapThatTimesOutLeavesNoKey) {
  ASSERT_TRUE(m_kav.writeLun(0, 0, fat16BootSector(m_folder)));
  m_kav.setSwapNamesByVolume(true);
  CUFDImpl* device = connect(m_kav);
  ASSERT_NE(device, nullptr);
  const std::wstring serial = device->serialNumber();
  sdktest::RecordingCallback callback;
  // No time to come back in.
  EXPECT_TRUE(CSDKUtils::TransparentReconnectSwapToDisk(handleOf(*device), *device, 0, false, false, &callback,
                                                        nullptr));
  const std::vector<sdktest::RecordingCallback::Result> results = callback.waitResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].error);
  EXPECT_EQ(results[0].status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_FALSE(sdktest::reconnects().find(L"305419896"));
  EXPECT_FALSE(sdktest::reconnects().find(serial));
  EXPECT_EQ(deviceOf(m_kav), nullptr);
  // Forgotten, the drive comes back as a new one under its new name.
  const std::vector<Message> got = afterEvents();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Message{WM_UFD_CONNECTED, got[0].id, 0}));
  EXPECT_EQ(serialOf(got[0].id), L"305419896");
  EXPECT_FALSE(sdktest::reconnects().find(L"305419896"));
}

}  // namespace
