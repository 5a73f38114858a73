// The FAT formatter in a process without privilege O: the HID disk
// interface writes every sector with the drive's 0x6A command and sizes the
// domain with 0xA0, and the new volume is whole once the drive re-enumerates.
//
// Its own executable: the process runs without privilege O.
#include <gtest/gtest.h>

#include <windows.h>

#include "FormatFixture.h"
#include "commands/DiskInterfacePAHid.h"
#include "platform/PluggableDevice.h"
#include "platform/StorageNames.h"
#include "storage/Fat1216Services.h"
#include "storage/FatServices.h"
#include "transport/ByteOrder.h"
#include "transport/HIDHandleMgr.h"

namespace {

using namespace vorn;
using fmttest::run;
using fmttest::ToolRun;

// PAHid's geometry: 63 sectors a track, heads grown from 6 while over 4095 cylinders.
constexpr std::uint64_t kTrack = 63;
constexpr std::uint64_t kLunSectors = 131072;

class HidFormat : public fmttest::FormatFixture {
 protected:
  platform::OsProfile profile() const override {
    platform::OsProfile limited = platform::OsProfile::windowsXP(2);
    limited.administrator = false;
    return limited;
  }
  // HID replies take real time: the machine's clock runs at its own pace.
  void SetUp() override {
    FormatFixture::SetUp();
    platform::Machine::instance().clock().setScale(1.0);
  }
  void TearDown() override {
    TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(record.serial);
    FormatFixture::TearDown();
  }
  // The drive's default path is its HID interface, where the handle is
  // opened for reading and writing.
  void plugHidDrive() {
    plugDrive(kLunSectors, true, GENERIC_READ);
    const sim::Identity& identity = drive->identity();
    platform::DeviceDescription usb;
    usb.usbVendorId = identity.usbVendorId;
    usb.usbProductId = identity.usbProductId;
    usb.serial = identity.serial;
    record.types |= INTERFACE_HID;
    record.paths[{PATH_DEFAULT, -1}] = platform::StorageNames::hidInterfacePath(usb);
    handle = std::make_unique<CDeviceHandle>(&record, true, GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(handle->openByType(PATH_DEFAULT, -1), INVALID_HANDLE_VALUE);
  }
};

TEST_F(HidFormat, TheDomainIsFormattedBySectorWritesOverHid) {
  ASSERT_EQ(fmttest::versionFactory().getTransportFamily(), TRANSPORT_HID);
  plugHidDrive();
  makeOldVolume();
  ASSERT_NE(dynamic_cast<CDiskInterfacePAHid*>(&disk()), nullptr);
  const auto services = CFatServices::createFatServices(*handle, FAT_SERVICES_AUTO, 0);
  ASSERT_TRUE(services);
  ASSERT_NE(dynamic_cast<CFat1216Services*>(services.get()), nullptr);
  drive->journal().clear();
  CFormatConfigFat config;
  config.setVolumeLabel("QB HID");
  ASSERT_EQ(services->format(config, nullptr, 0), STATUS_OK);
  for (const sim::JournalEntry& entry : drive->journal().entries()) {
    EXPECT_EQ(entry.transport, sim::Transport::Hid);
    EXPECT_TRUE(entry.vendorCode == 0x6A || entry.vendorCode == 0xA0) << int(entry.vendorCode.value_or(0));
  }

  // 131072 sectors at 63 a track and 6 heads keep whole cylinders of 378.
  const std::uint64_t used = kLunSectors - kLunSectors % (kTrack * 6);
  const std::vector<BYTE> mbr = sectors(0, 1);
  EXPECT_EQ(LoadLittleEndian32(&mbr[446 + 8]), kTrack);
  EXPECT_EQ(LoadLittleEndian32(&mbr[446 + 12]), used - kTrack);
  const ToolRun checked = fsck(kTrack, used - kTrack);
  EXPECT_EQ(checked.status, 0) << checked.output;

  // The machine shows the new volume once the drive is back, and nothing
  // of the old one.
  handle.reset();
  plug->unplug();
  plug->plug();
  letter = plug->letter(0);
  ASSERT_NE(letter, 0);
  const std::wstring drivePath = std::wstring(1, letter) + L":";
  EXPECT_TRUE(disktest::volumeTree(drivePath).empty());
  EXPECT_EQ(toolLabel(kTrack), "QB HID");
  ASSERT_TRUE(writeFile(drivePath + L"\\NEW.TXT", "over hid\n"));
  EXPECT_EQ(run("mtype " + mtools(kTrack) + " ::/NEW.TXT").output, "over hid\n");
  EXPECT_EQ(run("mdir -b " + mtools(kTrack) + " ::").output, "::/NEW.TXT\n");

  // A properties update shows the same.
  HANDLE volume = CreateFileW((L"\\\\.\\" + drivePath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(volume, IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr));
  CloseHandle(volume);
  EXPECT_EQ(disktest::volumeTree(drivePath), (disktest::Tree{{"NEW.TXT", "over hid\n"}}));
}

}  // namespace
